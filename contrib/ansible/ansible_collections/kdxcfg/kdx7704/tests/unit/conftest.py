# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
"""The collection imported as Ansible imports it, from the folder that holds
ansible_collections/, when the tests run under plain pytest; and a module run
in-process with its kdxctl runs answered by the test."""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..', '..', '..'))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)

from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common import warnings  # noqa: E402
from ansible.module_utils.common.text.converters import to_bytes  # noqa: E402


class Exit(Exception):
    def __init__(self, result):
        Exception.__init__(self, result)
        self.result = result


class Kdxctl(object):
    """kdxctl as the test scripts it: each run's command line is kept, and its
    answer is the first of the answers whose command (the argument after the
    program) matches: (rc, JSON object, stderr), or a function of the command
    line that gives them. `seen` keeps the text and mode of the setup file of
    each run given one."""

    def __init__(self):
        self.answers = []
        self.runs = []
        self.seen = []

    def answer(self, command, rc, report=None, stderr=''):
        self.answers.append((command, rc if callable(rc) else (lambda args: (rc, report, stderr))))

    def commands(self):
        return [run[1] for run in self.runs]

    def __call__(self, args):
        self.runs.append(list(args))
        if len(args) > 2 and os.path.isfile(args[2]):
            st = os.stat(args[2])
            with open(args[2], 'rb') as f:
                self.seen.append((f.read(), st.st_mode & 0o777))
        for i, (command, reply) in enumerate(self.answers):
            if command == args[1]:
                del self.answers[i]
                rc, report, stderr = reply(args)
                return rc, json.dumps(report), stderr
        raise AssertionError('a kdxctl run the test did not expect: %r' % (args,))


@pytest.fixture
def run_module(monkeypatch, tmp_path):
    """run_module(main, arguments, check_mode=False) -> (failed, result, kdxctl)."""
    kdxctl = Kdxctl()

    def exit_json(self, **result):
        result.setdefault('warnings', list(warnings.get_warning_messages()))
        raise Exit(dict(result, failed=result.get('failed', False)))

    def fail_json(self, msg, **result):
        raise Exit(dict(result, msg=msg, failed=True))

    monkeypatch.setattr(warnings, '_global_warnings', [])
    monkeypatch.setattr(basic.AnsibleModule, 'exit_json', exit_json)
    monkeypatch.setattr(basic.AnsibleModule, 'fail_json', fail_json)
    monkeypatch.setattr(basic.AnsibleModule, 'run_command',
                        lambda self, args, **kw: kdxctl(args))
    monkeypatch.setattr(basic.AnsibleModule, 'get_bin_path',
                        lambda self, name, required=False, opt_dirs=None: '/opt/kdx/bin/' + name)
    remote_tmp = tmp_path / 'remote-tmp'
    remote_tmp.mkdir()

    def run(main, arguments, check_mode=False, diff=False):
        args = dict(arguments, _ansible_check_mode=check_mode, _ansible_diff=diff,
                    _ansible_remote_tmp=str(remote_tmp), _ansible_keep_remote_files=False)
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
        monkeypatch.setattr(basic, '_ANSIBLE_PROFILE', 'legacy', raising=False)
        with pytest.raises(Exit) as e:
            main()
        return e.value.result['failed'], e.value.result, kdxctl

    run.kdxctl = kdxctl
    return run
