# Sourced by the scripts that measure against a base commit: base_tree NAME SCRIPT checks out
# $base in a worktree at $dir/NAME ($tree), under COMPARE_DIR (default build-compare, made
# absolute in $dir), with a scratch folder ($scratch); both go when the script exits. A base
# that is not a commit is a usage error. Run from the top of the working tree.
base_tree() {
  dir=${COMPARE_DIR:-build-compare}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  tree="$dir/$1"
  scratch=$(mktemp -d)
  trap base_tree_cleanup EXIT
  if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    echo "$2: $base is not a commit of this repository" >&2
    exit 2
  fi
  git worktree remove --force "$tree" >/dev/null 2>&1 || true
  git worktree add --detach "$tree" "$base" >/dev/null
  # A base with the live view builds the page from npm packages that are not in git: it shares
  # the working tree's, installed by tools/setup.sh --host.
  if [ -f "$tree/web/package.json" ] && [ -d web/node_modules ]; then
    ln -s "$PWD/web/node_modules" "$tree/web/node_modules"
  fi
}

base_tree_cleanup() {
  git worktree remove --force "$tree" >/dev/null 2>&1 || rm -rf "$tree"
  git worktree prune >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
