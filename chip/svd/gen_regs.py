#!/usr/bin/env python3
"""Writes the emulator's register tables from the chip maker's SVD files.

usage: gen_regs.py [--check] SVD_DIR OUT_DIR

Reads SVD_DIR/RP2040.svd and SVD_DIR/RP2350.svd and writes OUT_DIR/rp2040_regs.inc and
OUT_DIR/rp2350_regs.inc, included by chip/svd_table.cpp: for each modelled block its base, size
and registers, each register with its reset value and the bits that are writable, read-only,
cleared by writing a one, and cleared by a read. With --check nothing is written: the exit status
is 1, naming the file, when regenerating would change a file in OUT_DIR. The build does not run
this script, since the SVD files are not part of a checkout; run it again when the list of
blocks or the table format changes, and commit its output.
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

# The blocks the emulator models, by their SVD peripheral names. The SVD calls the USB
# controller's registers USB (USBCTRL_REGS in the datasheet) and the RP2040's flash interface
# SSI (XIP_SSI in the datasheet). USB_DPRAM is left out: it is plain memory.
CHIPS = {
    'rp2040': ('RP2040.svd', [
        'RESETS', 'PSM', 'CLOCKS', 'XOSC', 'ROSC', 'PLL_SYS', 'PLL_USB', 'TIMER', 'WATCHDOG',
        'IO_BANK0', 'PADS_BANK0', 'IO_QSPI', 'PADS_QSPI', 'SPI0', 'SSI', 'XIP_CTRL', 'SYSCFG',
        'SYSINFO', 'VREG_AND_CHIP_RESET', 'USB', 'SIO', 'PPB'
    ]),
    'rp2350': ('RP2350.svd', [
        'RESETS', 'PSM', 'CLOCKS', 'XOSC', 'ROSC', 'PLL_SYS', 'PLL_USB', 'TICKS', 'TIMER0',
        'WATCHDOG', 'POWMAN', 'IO_BANK0', 'PADS_BANK0', 'IO_QSPI', 'PADS_QSPI', 'SPI0', 'QMI',
        'XIP_CTRL', 'SYSCFG', 'SYSINFO', 'ACCESSCTRL', 'BOOTRAM', 'OTP', 'USB', 'SIO', 'PPB'
    ]),
}

COLUMNS = 100
WRITABLE = {'read-write', 'write-only', 'writeOnce', 'read-writeOnce'}
READONLY = {'read-only'}


class SvdError(Exception):
    pass


def num(text, what):
    if text is None:
        raise SvdError(f'{what}: missing number')
    t = text.strip().lower()
    try:
        if t.startswith('#'):
            return int(t[1:], 2)
        return int(t, 0)
    except ValueError:
        raise SvdError(f'{what}: not a number: {text!r}') from None


def inherit(node, base):
    """A copy of node with the children it lacks taken from base (SVD derivedFrom)."""
    merged = ET.Element(node.tag, node.attrib)
    own = {c.tag for c in node}
    for c in base:
        # A derived element names itself and keeps its own children lists when it has them.
        if c.tag not in own and c.tag != 'name':
            merged.append(c)
    for c in node:
        merged.append(c)
    merged.attrib.pop('derivedFrom', None)
    return merged


def resolve_derived(node, siblings, what):
    base_name = node.get('derivedFrom')
    if base_name is None:
        return node
    # Only derivations within the same container occur in these files; a dotted path would
    # point elsewhere and is reported rather than guessed at.
    for s in siblings:
        if s is not node and s.tag == node.tag and s.findtext('name') == base_name:
            return inherit(node, resolve_derived(s, siblings, what))
    raise SvdError(f'{what}: derivedFrom {base_name!r} not found beside it')


def indices(node, what):
    """The list of index strings of a dim element, or None for a single element."""
    if node.find('dim') is None:
        return None
    dim = num(node.findtext('dim'), what + ' dim')
    text = node.findtext('dimIndex')
    if text is None:
        names = [str(i) for i in range(dim)]
    else:
        text = text.strip()
        m = re.fullmatch(r'(\d+)\s*-\s*(\d+)', text)
        if m:
            names = [str(i) for i in range(int(m.group(1)), int(m.group(2)) + 1)]
        else:
            names = [s.strip() for s in text.split(',')]
    if len(names) != dim:
        raise SvdError(f'{what}: dim {dim} but {len(names)} indices')
    return names


def expand(template, ix, what):
    if '%s' not in template:
        raise SvdError(f'{what}: dim without %s in its name')
    # A word index (SCLK, PROC0) reads as its own word, as in GPIO_QSPI_SCLK.
    sep = '_' if not ix.isdigit() and re.search(r'[A-Za-z0-9]%s', template) else ''
    return template.replace('[%s]', sep + ix).replace('%s', sep + ix)


def cluster_reg_name(prefix, stem, rname):
    # The datasheet's names drop the words a register repeats from its cluster's name:
    # register GPIO_STATUS in cluster GPIO%s is GPIO0_STATUS, not GPIO0_GPIO_STATUS.
    sw, rw = stem.split('_'), rname.split('_')
    k = 0
    while k < len(sw) and k < len(rw) - 1 and sw[k] == rw[k]:
        k += 1
    return prefix + '_' + '_'.join(rw[k:])


def bit_range(field, what):
    rng = field.findtext('bitRange')
    if rng is not None:
        m = re.fullmatch(r'\[\s*(\d+)\s*:\s*(\d+)\s*\]', rng.strip())
        if not m:
            raise SvdError(f'{what}: bad bitRange {rng!r}')
        hi, lo = int(m.group(1)), int(m.group(2))
    elif field.find('bitOffset') is not None:
        lo = num(field.findtext('bitOffset'), what)
        hi = lo + num(field.findtext('bitWidth'), what) - 1
    else:
        lo, hi = num(field.findtext('lsb'), what), num(field.findtext('msb'), what)
    if lo > hi or hi > 31:
        raise SvdError(f'{what}: bits [{hi}:{lo}] do not fit a 32-bit register')
    return ((1 << (hi - lo + 1)) - 1) << lo


def prop(scopes, tag):
    """A register property from the innermost scope that gives it (register, clusters,
    peripheral, device)."""
    for s in scopes:
        text = s.findtext(tag)
        if text is not None:
            return text
    return None


def register_row(reg, scopes, offset, name, what):
    size = prop(scopes, 'size')
    if size is not None and num(size, what + ' size') != 32:
        raise SvdError(f'{what}: {num(size, what)}-bit register; the table holds 32-bit ones')
    reset = prop(scopes, 'resetValue')
    row = {'offset': offset, 'name': name, 'writable': 0, 'readonly': 0, 'w1c': 0, 'rc': 0,
           'reset': num(reset, what + ' resetValue') & 0xFFFFFFFF if reset is not None else 0}
    fields = reg.findall('fields/field')
    if not fields:
        # A register without fields is one field of the register's own access.
        fields = [ET.Element('field')]
        ET.SubElement(fields[0], 'bitRange').text = '[31:0]'
    for f in fields:
        fwhat = f'{what}.{f.findtext("name") or "*"}'
        f = resolve_derived(f, fields, fwhat)
        mask = bit_range(f, fwhat)
        access = prop([f] + scopes, 'access') or 'read-write'
        if access in WRITABLE:
            row['writable'] |= mask
        elif access in READONLY:
            row['readonly'] |= mask
        else:
            raise SvdError(f'{fwhat}: unknown access {access!r}')
        if (f.findtext('modifiedWriteValues') or '').strip() == 'oneToClear':
            row['w1c'] |= mask
            row['writable'] |= mask
            row['readonly'] &= ~mask
        # Reads with other side effects (readAction modify: FIFO pops, spinlock claims, the
        # TIMELR latch) clear nothing; the block models carry those.
        if (f.findtext('readAction') or '').strip() == 'clear':
            row['rc'] |= mask
    return row


def walk(container, scopes, base_offset, prefix, stem, rows, what):
    """Appends the rows of the registers and clusters in container, their dims expanded."""
    children = [c for c in container if c.tag in ('register', 'cluster')]
    for node in children:
        node = resolve_derived(node, children, f'{what}.{node.findtext("name")}')
        template = node.findtext('name')
        nwhat = f'{what}.{template}'
        offset = base_offset + num(node.findtext('addressOffset'), nwhat + ' addressOffset')
        ixs = indices(node, nwhat)
        copies = [(template, 0)] if ixs is None else [
            (expand(template, ix, nwhat), i * num(node.findtext('dimIncrement'), nwhat))
            for i, ix in enumerate(ixs)
        ]
        for name, step in copies:
            full = cluster_reg_name(prefix, stem, name) if prefix else name
            if node.tag == 'register':
                rows.append(register_row(node, [node] + scopes, offset + step, full, nwhat))
            else:
                walk(node, [node] + scopes, offset + step, full,
                     template.replace('[%s]', '').replace('%s', ''), rows, nwhat)


def load_block(device, periphs, name):
    if name not in periphs:
        raise SvdError(f'{device.findtext("name")}: no peripheral {name}')
    p = periphs[name]
    chain = [p]
    while chain[-1].get('derivedFrom'):
        base = chain[-1].get('derivedFrom')
        if base not in periphs or len(chain) > len(periphs):
            raise SvdError(f'{name}: derivedFrom {base!r} not found')
        chain.append(periphs[base])
    what = name
    blocks = next((q.findall('addressBlock') for q in chain if q.find('addressBlock') is not None),
                  [])
    size = max((num(b.findtext('offset'), what) + num(b.findtext('size'), what) for b in blocks),
               default=0)
    # A derived peripheral's own registers add to, or stand in for those of the same name in,
    # the ones it derives from.
    registers, seen = ET.Element('registers'), set()
    for q in chain:
        for node in q.findall('registers/*'):
            if node.findtext('name') not in seen:
                seen.add(node.findtext('name'))
                registers.append(node)
    rows = []
    walk(registers, chain + [device], 0, '', '', rows, what)
    rows.sort(key=lambda r: r['offset'])
    for a, b in zip(rows, rows[1:]):
        if a['offset'] == b['offset']:
            raise SvdError(f'{what}: {a["name"]} and {b["name"]} share offset {a["offset"]:#x}')
    for r in rows:
        if r['offset'] % 4 or r['offset'] + 4 > size:
            raise SvdError(f'{what}.{r["name"]}: offset {r["offset"]:#x} outside or misaligned in '
                           f'its {size:#x}-byte block')
    return {'name': name, 'base': num(p.findtext('baseAddress'), what + ' baseAddress'),
            'size': size, 'rows': rows}


def generate(svd_path, names, namespace):
    try:
        device = ET.parse(svd_path).getroot()
    except (OSError, ET.ParseError) as e:
        raise SvdError(f'{svd_path}: {e}') from None
    periphs = {p.findtext('name'): p for p in device.iter('peripheral')}
    blocks = [load_block(device, periphs, n) for n in names]
    svd = os.path.basename(svd_path)
    out = [
        f'// Generated by chip/svd/gen_regs.py from the vendor\'s {svd}; do not edit.',
        '// Each row: offset, reset, writable, readonly, w1c, rc, name.',
        f'namespace {namespace} {{',
        '',
    ]
    for b in blocks:
        if not b['rows']:
            continue
        out.append(f'const chip::SvdReg {b["name"]}_regs[] = {{')
        for r in b['rows']:
            row = (f'    {{0x{r["offset"]:04x}, 0x{r["reset"]:08x}, 0x{r["writable"]:08x}, '
                   f'0x{r["readonly"]:08x}, 0x{r["w1c"]:08x}, 0x{r["rc"]:08x},')
            name = f'"{r["name"]}"}},'
            # Wrapped as clang-format wraps it, so formatting the tree leaves the file alone.
            if len(row) + 1 + len(name) <= COLUMNS:
                out.append(f'{row} {name}')
            else:
                out += [row, f'     {name}']
        out.append('};')
        out.append('')
    out.append('const chip::SvdBlock blocks[] = {')
    for b in blocks:
        regs = f'{b["name"]}_regs' if b['rows'] else 'nullptr'
        out.append(f'    {{"{b["name"]}", 0x{b["base"]:08x}, 0x{b["size"]:x}, {regs}, '
                   f'{len(b["rows"])}}},')
    out.append('};')
    out.append('')
    out.append(f'}}  // namespace {namespace}')
    return '\n'.join(out) + '\n'


def main(argv):
    parser = argparse.ArgumentParser(
        prog='gen_regs.py',
        description='Writes the register tables of the modelled blocks from the vendor SVD files.')
    parser.add_argument('--check', action='store_true',
                        help='write nothing; exit 1 if regenerating would change a file')
    parser.add_argument('svd_dir', metavar='SVD_DIR', help='folder with RP2040.svd, RP2350.svd')
    parser.add_argument('out_dir', metavar='OUT_DIR', help='folder of the .inc files')
    args = parser.parse_args(argv)
    try:
        outputs = {}
        for chip, (svd, names) in CHIPS.items():
            text = generate(os.path.join(args.svd_dir, svd), names, chip)
            outputs[os.path.join(args.out_dir, f'{chip}_regs.inc')] = text
    except SvdError as e:
        print(f'gen_regs.py: {e}', file=sys.stderr)
        return 1
    status = 0
    for path, text in outputs.items():
        if args.check:
            try:
                with open(path, encoding='utf-8', newline='') as f:
                    same = f.read() == text
            except OSError:
                same = False
            if not same:
                print(f'gen_regs.py: {path} differs from what the SVD files give; run '
                      f'chip/svd/gen_regs.py {args.svd_dir} {args.out_dir}', file=sys.stderr)
                status = 1
        else:
            try:
                with open(path, 'w', encoding='utf-8', newline='') as f:
                    f.write(text)
            except OSError as e:
                print(f'gen_regs.py: {e}', file=sys.stderr)
                return 1
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
