"""What every example shares: the package from this checkout and the --unix/--tcp options."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import intercom  # noqa: E402


def parser(description):
    p = argparse.ArgumentParser(description=description)
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--unix", help="the firmware's USART0 Unix socket")
    where.add_argument("--tcp", type=int, help="the firmware's USART0 port on the loopback address")
    p.add_argument("--sync-timeout", type=float, default=10.0, help="seconds to wait for the handshake")
    return p


def connect(args):
    try:
        return intercom.Link(unix=args.unix, tcp=args.tcp, sync_timeout=args.sync_timeout)
    except (OSError, intercom.LinkError) as error:
        sys.exit("cannot reach the device: %s" % error)
