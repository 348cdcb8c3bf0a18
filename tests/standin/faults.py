"""The fault plan: the Nth call matching a pattern answers otherwise, hangs, dies or copies half.

faults.json holds {"rules": [...]}; each rule has "pattern" (a regular expression searched in the
call's line: the program's name, a blank, the arguments joined by blanks), optional "program",
"nth" (1 for the first matching call), "times" (how many matching calls from the nth on fire; 0
means every one from the nth on), "action" and the action's "status", "output", "error" and
"seconds". The stand-in counts matching calls in "seen"."""

import json
import os
import re

from store import write_json

ACTIONS = ("answer", "answerAfter", "hang", "slow", "kill", "killAfter", "halfCopy")


def take(state_root, program, line):
    """Counts this call against every rule and gives the rule that fires for it, if any."""
    path = os.path.join(state_root, "faults.json")
    try:
        with open(path, encoding="utf-8") as f:
            plan = json.load(f)
    except FileNotFoundError:
        return None
    fired = None
    for rule in plan.get("rules", []):
        if rule.get("action") not in ACTIONS:
            raise ValueError("unknown fault action %r" % rule.get("action"))
        if rule.get("program") not in (None, "", program):
            continue
        if not re.search(rule["pattern"], line):
            continue
        rule["seen"] = rule.get("seen", 0) + 1
        nth = rule.get("nth", 1)
        times = rule.get("times", 1)
        hit = rule["seen"] >= nth and (times == 0 or rule["seen"] < nth + times)
        if hit and fired is None:
            rule["fired"] = rule.get("fired", 0) + 1
            fired = rule
    write_json(path, plan)
    return fired
