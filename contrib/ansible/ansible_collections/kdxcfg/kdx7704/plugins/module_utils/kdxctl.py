# -*- coding: utf-8 -*-
# Copyright (c) 2026 kdxcfg developers
# MIT License (see LICENSES/MIT.txt or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
"""What the modules of kdxcfg.kdx7704 share: finding kdxctl, running it with
--json, and saying what to do when a port may not be opened."""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import grp
import json
import os
import pwd
import stat


def kdxctl_program(module):
    """The kdxctl to run: the option's value (a path, or a name looked up in
    PATH); left out or null, kdxctl from PATH."""
    program = module.params.get('kdxctl') or 'kdxctl'
    if '/' not in program:
        program = module.get_bin_path(program, required=True)
    return program


def kdx_text(image):
    """A .KDX setup file's text: 80 values, 10 lines of 8, each after a space,
    CR LF line ends."""
    return ''.join(''.join(' %d' % b for b in image[i:i + 8]) + '\r\n'
                   for i in range(0, 80, 8))


def run_json(module, args):
    """Runs kdxctl ARGS (which hold --json) and returns (rc, report, stderr);
    the report is {} when kdxctl printed no JSON object (it always does, short
    of a crash)."""
    rc, out, err = module.run_command(args)
    try:
        report = json.loads(out) if out.strip() else {}
    except ValueError:
        report = {}
    if not isinstance(report, dict):
        report = {}
    return rc, report, err


def _user():
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return str(os.geteuid())


def _own_hint(device):
    """What to do about a device this user may not open, from its mode and
    group, for a device kdxctl ports does not list (one outside /dev)."""
    user = _user()
    try:
        st = os.stat(device)
    except OSError:
        return None
    try:
        group = grp.getgrgid(st.st_gid).gr_name
    except KeyError:
        group = str(st.st_gid)
    if not st.st_mode & stat.S_IRGRP or not st.st_mode & stat.S_IWGRP:
        return "the device's mode %04o lets no group in" % stat.S_IMODE(st.st_mode)
    return 'owned by group %s, which %s is not in; sudo adduser %s %s, then log out and in again' % (
        group, user, user, group)


def permission_hint(module, program, device):
    """One line for a port that may not be opened: what kdxctl ports says of
    it (why, and what to do), and the remedy that Ansible itself has, to run
    the task as root. kdxctl ports opens the devices and writes to none."""
    hint = None
    rc, report, err = run_json(module, [program, 'ports', '--json'])
    real = os.path.realpath(device)
    for entry in report.get('ports') or []:
        names = (entry.get('device'), entry.get('target'), entry.get('by_id'))
        if device in names or real in [os.path.realpath(n) for n in names if n]:
            parts = [entry.get('detail'), entry.get('fix')]
            hint = '; '.join(p for p in parts if p) or None
            break
    if hint is None:
        hint = _own_hint(device)
    become = 'or run the task as root (become: true)'
    return '%s; %s' % (hint, become) if hint else become


PERMISSION_DENIED = 'Permission denied'
KDXCTL_PORTS_HINT = "; run 'kdxctl ports' to see why"


def with_permission_hints(module, program, ports):
    """Each port whose error says Permission denied gets, in place of
    kdxctl's pointer to its port doctor (of no use in a play), what that
    doctor says."""
    for port in ports:
        error = port.get('error') or ''
        if PERMISSION_DENIED in error:
            error = error.replace(KDXCTL_PORTS_HINT, '')
            port['error'] = '%s (user %s): %s' % (
                error, _user(), permission_hint(module, program, port.get('device', '')))
    return ports
