#!/usr/bin/env python3
"""Writes a copy of one of the program's modules with a run of its bytes changed: the copy of a
module of another build (its build id changed) or of a module whose library is missing (the
name of a library it needs changed). alter_module.py IN OUT OLD NEW, OLD and NEW of one length."""
import sys

source, target, old, new = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode()
if len(old) != len(new) or old == new:
    sys.exit("alter_module.py: OLD and NEW must differ and be of one length")
data = open(source, "rb").read()
if old not in data:
    sys.exit(f"alter_module.py: {old!r} is not in {source}")
with open(target, "wb") as out:
    out.write(data.replace(old, new))
