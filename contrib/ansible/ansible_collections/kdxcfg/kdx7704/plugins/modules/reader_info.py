# -*- coding: utf-8 -*-
# Copyright (c) 2026 kdxcfg developers
# MIT License (see https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
# An Ansible module that tells what serial ports and KDX 7704 readers a host
# has, through kdxctl on that host.

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: reader_info
short_description: The serial ports of a host and the KDX 7704 readers on them
description:
  - Lists the serial devices of the host as C(kdxctl ports --json) does
    (C(/dev/ttyUSB*), C(/dev/ttyACM*), C(/dev/ttyS*), the first four being
    COM1 to COM4), each with its /dev/serial/by-id name and its state (opens,
    permission denied, busy, and so on).
  - With I(probe) (the default), each port that opens is asked whether a
    reader in configuration mode is there (a lone CR, which a reader answers
    with C(ERROR)); nothing else is written to any port, and a port that
    another program holds is not touched.
  - With I(setup), each reader that answers is read (all of them at the same
    time, 80 reads each) and its setup returned as the keys of a text setup,
    as C(kdxctl export --json) gives them.
  - Nothing is ever written to a reader.
options:
  probe:
    description: Ask each port that opens whether a reader answers.
    type: bool
    default: true
  setup:
    description:
      - Read each reader that answers and return its setup as text keys.
      - Needs I(probe).
    type: bool
    default: false
  interface:
    description: The interface in whose names the code sequences of the
      setup are given.
    type: str
    choices: [KBD Wedge, RS232]
    default: KBD Wedge
  kdxctl:
    description:
      - The kdxctl program to run (a name looked up in C(PATH), or a path).
      - Left out or null, C(kdxctl) from C(PATH).
    type: str
    default: kdxctl
requirements:
  - kdxctl (from kdxcfg) on the host.
  - python3 on the host.
extends_documentation_fragment:
  - action_common_attributes
attributes:
  check_mode:
    support: full
    details: The module only reads, in check mode as otherwise.
  diff_mode:
    support: N/A
    details: It changes nothing.
  platform:
    support: full
    platforms: posix
seealso:
  - module: kdxcfg.kdx7704.reader
author:
  - kdxcfg developers (@kdxcfg)
'''

EXAMPLES = r'''
- name: Which readers each till has
  kdxcfg.kdx7704.reader_info:
  register: kdx

- name: A till has one reader
  ansible.builtin.assert:
    that: kdx.readers | length == 1
    fail_msg: "{{ inventory_hostname }}: {{ kdx.readers | map(attribute='device') | list }}"

- name: The setup of each reader, the codes in RS232's names
  kdxcfg.kdx7704.reader_info:
    setup: true
    interface: RS232
  register: kdx

- name: Show each reader's buzzer volume
  ansible.builtin.debug:
    msg: "{{ item.device }}: {{ item.settings.buzzer_volume }}"
  loop: "{{ kdx.readers }}"
'''

RETURN = r'''
ports:
  description: Each serial device, as C(kdxctl ports --json) reports it (the
    README's JSON section lists every key).
  returned: when kdxctl ran
  type: list
  elements: dict
  contains:
    device:
      description: The device.
      type: str
      sample: /dev/ttyUSB0
    name:
      description: Its name in the device folder.
      type: str
      sample: ttyUSB0
    com:
      description: Its COM number (1 to 4), or null.
      type: int
    by_id:
      description: Its name in /dev/serial/by-id, or null.
      type: str
    state:
      description: opens, permission denied, busy, not a serial port, no such device.
      type: str
      sample: opens
    detail:
      description: What kdxctl found out about the state, or null.
      type: str
    fix:
      description: What to do about it, or null.
      type: str
    holders:
      description: The processes that hold it, "PID (name)".
      type: list
      elements: str
    probe:
      description: With I(probe), the answer to it (reply, reader,
        interrupted); null for a port not probed.
      type: dict
      sample: {"reply": "ERROR<CR>", "reader": true, "interrupted": false}
readers:
  description: The ports on which a reader answered the probe, in the
    ports' order.
  returned: when kdxctl ran
  type: list
  elements: dict
  contains:
    device:
      description: The device.
      type: str
    by_id:
      description: Its name in /dev/serial/by-id, or null.
      type: str
    com:
      description: Its COM number (1 to 4), or null.
      type: int
    interface:
      description: With I(setup), the interface of the code names.
      type: str
      sample: KBD Wedge
    settings:
      description: With I(setup), the reader's setup as the keys of a text
        setup (dotted for the editing formats), as C(kdxctl export --json)
        gives them.
      type: dict
      sample: {"buzzer_volume": "Medium", "prefix_code": "[A] ", "format1.field1.length": 5}
    image:
      description: With I(setup), the reader's 80 bytes.
      type: list
      elements: int
    error:
      description: With I(setup), why the reader could not be read, or null.
      type: str
rc:
  description: The exit status of C(kdxctl ports) (3 when no reader answers,
    which is no failure here).
  returned: when kdxctl ran
  type: int
msg:
  description: How many ports and readers, or what failed.
  returned: always
  type: str
  sample: "4 ports, 1 reader (/dev/ttyUSB0)"
'''

import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kdxcfg.kdx7704.plugins.module_utils.kdxctl import (
    kdx_text, kdxctl_program, run_json)


def read_setups(module, program, readers):
    """Reads every reader at once and puts its setup, as text keys, into its
    entry. Returns the errors, one line each."""
    args = [program, 'read', '--json']
    for r in readers:
        args += ['--port', r['device']]
    rc, report, err = run_json(module, args)
    by_device = dict((x.get('device'), x) for x in report.get('ports') or [])
    errors = []
    for r in readers:
        read = by_device.get(r['device'])
        r.update(interface=None, settings=None, image=None, error=None)
        if not read or read.get('outcome') != 'ok':
            r['error'] = (read or {}).get('error') or report.get('error') or err.strip() or \
                'kdxctl read ended with status %d' % rc
            errors.append('%s: %s' % (r['device'], r['error']))
            continue
        fd, path = tempfile.mkstemp(prefix='kdx-', suffix='.KDX', dir=module.tmpdir)
        with os.fdopen(fd, 'w') as f:
            f.write(kdx_text(read['image']))
        export = [program, 'export', path, '--json']
        if module.params['interface'] == 'RS232':
            export.append('--rs232')
        xrc, text, xerr = run_json(module, export)
        os.remove(path)
        if xrc != 0:
            r['error'] = text.get('error') or xerr.strip() or 'kdxctl export ended with %d' % xrc
            errors.append('%s: %s' % (r['device'], r['error']))
            continue
        r.update(interface=text.get('interface'), settings=text.get('settings'),
                 image=read['image'])
    return errors


def main():
    module = AnsibleModule(
        argument_spec=dict(
            probe=dict(type='bool', default=True),
            setup=dict(type='bool', default=False),
            interface=dict(type='str', default='KBD Wedge', choices=['KBD Wedge', 'RS232']),
            kdxctl=dict(type='str', default='kdxctl'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if p['setup'] and not p['probe']:
        module.fail_json(msg='setup: true needs probe: true (only readers that answer are read)')
    program = kdxctl_program(module)
    args = [program, 'ports', '--json'] + (['--probe'] if p['probe'] else [])
    rc, report, err = run_json(module, args)
    ports = report.get('ports')
    # 3: no port opens, or none has a reader; a fact here, not a failure.
    if rc not in (0, 3) or ports is None:
        module.fail_json(msg=report.get('error') or err.strip() or
                         'kdxctl ports ended with status %d' % rc, rc=rc, cmd=args, stderr=err)
    readers = [dict(device=x.get('device'), by_id=x.get('by_id'), com=x.get('com'))
               for x in ports if (x.get('probe') or {}).get('reader')]
    result = dict(ports=ports, readers=readers, rc=rc)
    msg = '%d port%s, %d reader%s' % (len(ports), '' if len(ports) == 1 else 's',
                                      len(readers), '' if len(readers) == 1 else 's')
    if readers:
        msg += ' (%s)' % ', '.join(r['device'] for r in readers)
    if p['setup'] and readers:
        errors = read_setups(module, program, readers)
        if errors:
            module.fail_json(msg='; '.join(errors), changed=False, **result)
    module.exit_json(changed=False, msg=msg, **result)


if __name__ == '__main__':
    main()
