#!/usr/bin/env python3
"""Runs one command line in the device's shell over channel Cli and prints its output."""

import sys

from _common import connect, intercom, parser

PROMPT = b">: "


def read_until_prompt(link, screen, timeout):
    while not screen.endswith(PROMPT):
        got = link.receive(intercom.Channel.CLI, timeout)
        if got is None:
            return False
        kind, data = intercom.messages.cli_decode(got[1])
        if kind == intercom.messages.CLI_DISCONNECT:
            return False
        screen += data
    return True


def main():
    p = parser(__doc__)
    p.add_argument("command")
    p.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for each prompt")
    args = p.parse_args()
    with connect(args) as link:
        link.open(intercom.Channel.CLI)
        link.send(intercom.Channel.CLI, intercom.messages.cli_spawn())
        if not read_until_prompt(link, bytearray(), args.timeout):
            sys.exit("no prompt from the device's shell")
        for payload in intercom.messages.cli_data(args.command + "\r"):
            link.send(intercom.Channel.CLI, payload)
        screen = bytearray()
        ended = read_until_prompt(link, screen, args.timeout)
        link.send(intercom.Channel.CLI, intercom.messages.cli_disconnect())
        # The shell echoes the line, then the output, then a new prompt line.
        lines = screen.decode(errors="replace").replace("\r\n", "\n").split("\n")
        sys.stdout.write("\n".join(lines[1:-1]) + ("\n" if len(lines) > 2 else ""))
        if not ended:
            sys.exit("the command did not end within %.0f s" % args.timeout)


if __name__ == "__main__":
    main()
