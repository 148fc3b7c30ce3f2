#!/usr/bin/env python3
"""Checks the board backend's register headers (board/<chip>/regs/*.h) against the chip maker's
SVD files: every base address, register address or offset, bit field position and width, and named
field value whose name the SVD knows. Run by CI (.ci/run), not by the build: the SVD files live
beside the project, in ../shared/chips from its root, not in a checkout.

Naming in the headers: PERIPH_BASE; PERIPH_REG (address) or PERIPH_REG_OFFSET (offset from the
base); PERIPH_REG_FIELD (a one-bit mask); PERIPH_REG_FIELD_LSB and _WIDTH; PERIPH_REG_FIELD_VALUE_X.
Names the SVD does not know (strides, counts, aliases) are listed as the project's own.

Usage: tools/check-regs.py [--svd-dir DIR] [--verbose]   (exit status 1 when a check fails)
"""
import argparse
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def num(text):
    return int(text.strip(), 0) if text is not None else None


def load_svd(path):
    """{periph: {'base': int, 'regs': {name: (offset, {field: (lsb, width, {enum: value})}, subst)}}}"""
    root = ET.parse(path).getroot()
    periphs = {p.findtext('name'): p for p in root.iter('peripheral')}
    out = {}

    def fields_of(reg):
        fs = {}
        for f in reg.iter('field'):
            rng = f.findtext('bitRange')
            if rng:
                hi, lo = (int(x) for x in rng.strip('[]').split(':'))
                lsb, width = lo, hi - lo + 1
            else:
                lsb, width = num(f.findtext('bitOffset')), num(f.findtext('bitWidth'))
            enums = {e.findtext('name').upper(): num(e.findtext('value'))
                     for e in f.iter('enumeratedValue') if e.findtext('value') is not None}
            fs[f.findtext('name')] = (lsb, width, enums)
        return fs

    def indices(node):
        dim = node.findtext('dim')
        if not dim:
            return None
        idx = node.findtext('dimIndex')
        if idx and re.match(r'^\d+-\d+$', idx):
            lo, hi = (int(x) for x in idx.split('-'))
            names = [str(i) for i in range(lo, hi + 1)]
        else:
            names = idx.split(',') if idx else [str(i) for i in range(num(dim))]
        return names, num(node.findtext('dimIncrement'))

    for name, p in periphs.items():
        src = periphs[p.get('derivedFrom')] if p.get('derivedFrom') else p
        regs = {}
        container = src.find('registers')
        for node in list(container) if container is not None else []:
            if node.tag == 'register':
                off, fs = num(node.findtext('addressOffset')), fields_of(node)
                dims = indices(node)
                if dims:
                    for i, ix in enumerate(dims[0]):
                        regs[node.findtext('name').replace('%s', ix)] = (off + i * dims[1], fs, None)
                else:
                    regs[node.findtext('name')] = (off, fs, None)
            elif node.tag == 'cluster':
                coff = num(node.findtext('addressOffset'))
                dims = indices(node) or ([''], 0)
                template = node.findtext('name')
                stem = template.replace('%s', '')
                for i, ix in enumerate(dims[0]):
                    prefix = template.replace('%s', ix)
                    for r in node.findall('register'):
                        rname, off = r.findtext('name'), coff + i * dims[1] + num(r.findtext('addressOffset'))
                        fs = fields_of(r)
                        subst = (dims[0][0], ix)  # field names carry the first index's name
                        for alias in (f'{ix}_{rname}', f'{prefix}_{rname}',
                                      prefix + rname[len(stem):] if rname.startswith(stem + '_') else None):
                            if alias:
                                regs[alias] = (off, fs, subst)
        out[name] = {'base': num(p.findtext('baseAddress')), 'regs': regs}
    return out


DECL = re.compile(r'^\s*(?:constexpr\s+[\w:]+\s+(\w+)\s*=\s*([^;]+);|#define\s+(\w+)\s+(.+?)\s*(?:/\*.*)?$)')


def header_values(paths):
    """Evaluates the constants of the headers in order: {name: value}."""
    env, order = {}, []
    for path in paths:
        for line in open(path):
            m = DECL.match(line)
            if not m:
                continue
            name, expr = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
            expr = re.sub(r'(0x[0-9a-fA-F]+|\d+)[uU]?[lL]*', r'\1', expr)
            try:
                env[name] = eval(expr, {}, dict(env))
            except Exception:
                continue
            order.append((name, path))
    return env, order


def resolve(name, svd):
    """(periph, reg, rest) with the longest peripheral and register names that start `name`."""
    for p in sorted(svd, key=len, reverse=True):
        if name == p + '_BASE':
            return p, None, 'BASE'
        if not name.startswith(p + '_'):
            continue
        rest = name[len(p) + 1:]
        for r in sorted(svd[p]['regs'], key=len, reverse=True):
            if rest == r or rest.startswith(r + '_'):
                return p, r, rest[len(r) + 1:]
    return None


def check_chip(chip, svd_dir, verbose):
    svd = load_svd(os.path.join(svd_dir, chip.upper() + '.svd'))
    headers = sorted(glob.glob(os.path.join(ROOT, 'board', chip, 'regs', '*.h')))
    env, order = header_values(headers)
    failures, own = 0, []

    def report(ok, path, name, what):
        nonlocal failures
        if not ok:
            failures += 1
        if not ok or verbose:
            print(f"{'ok  ' if ok else 'FAIL'} {chip} {os.path.basename(path)}: {name}: {what}")

    for name, path in order:
        value = env[name]
        hit = resolve(name, svd)
        if not hit:
            own.append(name)
            continue
        p, r, rest = hit
        base = svd[p]['base']
        if rest == 'BASE':
            report(value == base, path, name, f'{value:#x}, SVD base {base:#x}')
            continue
        off, fields, subst = svd[p]['regs'][r]
        if rest == '':
            report(value == base + off, path, name, f'{value:#x}, SVD {base + off:#x}')
            continue
        if rest == 'OFFSET':
            report(value == off, path, name, f'offset {value:#x}, SVD {off:#x}')
            continue
        m = re.match(r'^(\w+?)(?:_(LSB|WIDTH)|_VALUE_(\w+))?$', rest)
        fname, kind, enum = m.group(1), m.group(2), m.group(3)
        if fname not in fields and subst:
            fname = fname.replace(subst[1], subst[0])
        if fname not in fields:
            own.append(name)
            continue
        lsb, width, enums = fields[fname]
        if kind == 'LSB':
            report(value == lsb, path, name, f'{value}, SVD bit {lsb}')
        elif kind == 'WIDTH':
            report(value == width, path, name, f'{value}, SVD width {width}')
        elif enum is not None:
            if enum.upper() in enums:
                report(value == enums[enum.upper()], path, name,
                       f'{value:#x}, SVD {enums[enum.upper()]:#x}')
            else:
                report(value < (1 << width), path, name, f'{value:#x} fits the {width}-bit field')
        else:
            want = ((1 << width) - 1) << lsb
            report(value == want, path, name, f'mask {value:#x}, SVD {want:#x}')
    print(f'{chip}: {len(order) - len(own)} constants checked, {failures} failed; '
          f'the project\'s own (not in the SVD): {", ".join(own)}')
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    default_dir = os.path.normpath(os.path.join(ROOT, '..', 'shared', 'chips'))
    ap.add_argument('--svd-dir', default=os.environ.get('ZEB_SVD_DIR', default_dir),
                    help='the folder of RP2040.svd and RP2350.svd (default: ../shared/chips from '
                         'the project root, or $ZEB_SVD_DIR)')
    ap.add_argument('--verbose', action='store_true')
    args = ap.parse_args()
    for chip in ('RP2040', 'RP2350'):
        path = os.path.join(args.svd_dir, chip + '.svd')
        if not os.path.isfile(path):
            print(f'check-regs: {path}: no such file (give the SVD folder with --svd-dir)',
                  file=sys.stderr)
            sys.exit(2)
    failures = sum(check_chip(c, args.svd_dir, args.verbose) for c in ('rp2040', 'rp2350'))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
