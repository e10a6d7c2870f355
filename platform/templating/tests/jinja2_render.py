"""Renders template cases with Jinja2 for the differential tests.

Usage: jinja2_render.py CASES.json RESULTS.json
CASES.json holds a list of {"source", "context", "autoescape"}; RESULTS.json
gets one {"ok": true, "text": ...} or {"ok": false, "error": ...} per case.
Jinja2 runs with its default settings; raise_exception is the one helper that
chat templates expect from their host.
"""
import json
import sys

import jinja2


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def render(case):
    env = jinja2.Environment(autoescape=case.get("autoescape", False))
    env.globals["raise_exception"] = raise_exception
    try:
        text = env.from_string(case["source"]).render(**case["context"])
        return {"ok": True, "text": text}
    except Exception as error:  # every failure is a result to compare
        return {"ok": False, "error": f"{type(error).__name__}: {error}"}


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        cases = json.load(source)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump([render(case) for case in cases], out)


main()
