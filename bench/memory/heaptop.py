#!/usr/bin/env python3
"""The heap at its peak, by the innermost function of the game's own code that asked for it.

    heaptrack_print --flamegraph-cost-type peak -F peak.folded heaptrack.velmor_g.zst
    bench/memory/heaptop.py peak.folded [N]

Reads heaptrack's folded stacks (peak cost) and prints the N largest users (default 12) as a
Markdown table, with the peak heap in all."""
import collections
import sys

# Frames of libraries and of the C++ runtime: the user is the innermost frame that is none of them.
LIBRARY = ('std::', 'operator new', 'operator delete', 'g_', 'gtk', 'gdk', '_', 'pango', 'cairo', 'webkit',
           'WebKit', 'JSC', 'WTF', 'Inspector', 'malloc', 'calloc', 'realloc', '??', 'llvm', 'XML', 'hb_', 'FT_',
           'FcConfig', 'epoxy', 'X', 'atk', 'lua', 'call_init', 'asn1', 'dl', 'png', 'jpeg', 'ov_', 'vorbis', 'SDL')


def main():
    path = sys.argv[1]
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    users = collections.Counter()
    total = 0
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            stack, _, cost = line.rstrip().rpartition(' ')
            if not cost.isdigit():
                continue
            total += int(cost)
            frames = [s for s in stack.split(';') if s]
            ours = [s for s in frames if not s.startswith('0x') and not s.startswith(LIBRARY)]
            user = ours[-1] if ours else 'libraries only (' + (frames[-1] if frames else '?') + ')'
            user = user.replace('(anonymous namespace)', '{anon}').split(' [clone')[0]
            users[user.split('(')[0].strip()[:90]] += int(cost)
    print('| MB at the peak | user (innermost own function) |')
    print('|---:|---|')
    for user, cost in users.most_common(top):
        print(f'| {cost / 1048576:.1f} | `{user}` |')
    print(f'| {total / 1048576:.1f} | the heap in all |')


if __name__ == '__main__':
    main()
