#!/usr/bin/env python3
"""gpufuse over real code: element-wise expressions harvested from Octave's installed function
files and its installed packages, each run through gpufuse and through Octave.

  python3 gpufuse_corpus.py --octave octave-cli --path 'addpath (...)' --cap 400

It asks Octave where its function files and packages are, harvests the right-hand sides of
assignments made only of element-wise operations (keeping file and line), and runs them in one
octave-cli (gpufuse_corpus_run.m) that chooses the inputs and compares. A crash of Octave is
reported with the expression that caused it, and the run resumes after it. It exits non-zero on a
mismatch, a crash or a refusal without a gpufuse:* identifier that is not in KNOWN_MISMATCHES.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

# Octave's own element-wise functions (its mapper functions, the element-wise operators' function
# forms, the conversions and the element-wise m-files), whatever gpufuse supports today: gpufuse
# is asked, and its refusal recorded. max and min are element-wise with two arguments only.
ELEMENTWISE = set("""
abs sign sqrt exp log log2 log10 log1p expm1 pow2 nextpow2 cbrt nthroot realsqrt reallog realpow
sin cos tan sec csc cot asin acos atan asec acsc acot sinh cosh tanh sech csch coth
asinh acosh atanh asech acsch acoth sind cosd tand secd cscd cotd asind acosd atand asecd acscd
acotd deg2rad rad2deg sinc atan2 hypot floor ceil round fix real imag conj angle arg complex
isnan isinf isfinite isna signbit mod rem idivide gcd lcm max min
gamma lgamma gammaln gammainc beta betaln betainc erf erfc erfcx erfinv erfcinv expint psi
factorial isprime bitand bitor bitxor bitshift merge ifelse xor not and or
plus minus times rdivide ldivide power eq ne lt le gt ge uminus uplus
double single int8 uint8 int16 uint16 int32 uint32 int64 uint64 logical
""".split())
TWO_ARGUMENTS_ONLY = {"max", "min"}

# Names Octave reads as constants where no variable of the function has them.
CONSTANTS = set("pi e Inf inf NaN nan NA eps i j I J true false realmax realmin flintmax".split())

KEYWORDS = set("""
if elseif else end endif while endwhile for endfor parfor endparfor do until switch case otherwise
endswitch function endfunction return break continue try catch end_try_catch unwind_protect
unwind_protect_cleanup end_unwind_protect global persistent
""".split())

MAX_NAMES = 6  # the inputs' shapes are searched name by name
MIN_OPERATIONS = 2
HANG_SECONDS = 30  # Octave's evaluation or gpufuse's (a compile or two) that takes longer hangs
# The last wait, for the compiles still queued behind the interpreted first runs (about a
# thousand on an empty kernel cache, on one or two compile threads)
COMPILES_SECONDS = 450

# Expressions that give other values than Octave, known and not yet fixed: (file relative to its
# root, expression, class) -> why. A listed case does not fail the test; any other mismatch does.
LOG10_OF_NEGATIVE = ("log10 of a negative value is held to 2 units in the last place, not to "
                     "Octave's bits (log10 (-0.1) is -0.99999999999999978 + 1.36i where Octave "
                     "gives -1): ceil makes the last bits a whole unit")
COMPLEX_POWER_CANCELS = ("the complex power of single values is held to 4 units in the last place; "
                         "the subtraction after it cancels, and the difference grows to 7")
OCTAVES_ERFINV = ("erfinv and erfcinv are held to the README's accuracy (2 and 3 units in the last "
                  "place of the exact value), not to Octave's own algorithm, which is further off "
                  "near the tails (by up to 1.1e-9 relative); sqrt (2) .* and the sum after it keep "
                  "the difference")
KNOWN_MISMATCHES = {
    ("octave/statistics/corrcoef.m", "sqrt (2) * erfinv (1-alpha) ./ sqrt (m-3)", "double"):
        OCTAVES_ERFINV,
    ("nan/norminv.m", "sqrt(2)*erfinv(2*p - 1).*s + m", "double"): OCTAVES_ERFINV,
    ("statistics/distributions/mvtcdfqmc.m", "- sqrt (2) .* erfcinv (2 * b)", "double"):
        OCTAVES_ERFINV,
    ("control/sgrid.m", "ceil(log10 (v_rd) - 1)", "double"): LOG10_OF_NEGATIVE,
    ("signal/ellipord.m", "ceil (log10 (16 * D) / log10 (1 / q))", "double"): LOG10_OF_NEGATIVE,
    ("signal/ellipord.m", "ceil (log10 (16 * D) / log10 (1 / q))", "single"): LOG10_OF_NEGATIVE,
    ("statistics/gevlike.m", "(a .* b .^ (-d) - (k + 1) .* a ./ b + 1) ./ sigma", "single"):
        COMPLEX_POWER_CANCELS,
    ("statistics/gevlike.m", "(b .^ (-d) - (k + 1) ./ b) ./ sigma", "single"): COMPLEX_POWER_CANCELS,
}

TOKEN = re.compile(r"""
    (?P<space>[ \t]+)
  | (?P<number>(?:\d+(?:\.(?![*/\\^'])\d*)?|\.\d+)(?:[eEdD][+-]?\d+)?[ijIJ]?)
  | (?P<name>[A-Za-z_]\w*)
  | (?P<op>\.\.\.|\.\^|\.\*|\./|\.\\|\.'|==|~=|!=|<=|>=|&&|\|\||\+\+|--|\+=|-=|\*=|/=|\^=|\*\*
        |[-+*/\\^<>=&|!~(),;:\[\]{}@.'"\n])
""", re.VERBOSE)

# The tokens an element-wise expression may hold besides numbers, names, parentheses and the
# commas between a call's arguments.
OPERATORS = {"+", "-", "*", "/", "\\", "^", ".*", "./", ".\\", ".^", "==", "~=", "!=", "<", "<=",
             ">", ">=", "&", "|", "!", "~"}


def strip_comment(line):
    """The line without its comment; strings are kept whole (a ' after a value is a transpose)."""
    out = []
    k = 0
    prev = ""  # the last significant character outside strings
    while k < len(line):
        c = line[k]
        if c in "%#":
            break
        if c == '"' or (c == "'" and not (prev.isalnum() or prev in "_)]}.'")):
            end = k + 1
            while end < len(line):
                if line[end] == c:
                    if end + 1 < len(line) and line[end + 1] == c:
                        end += 2
                        continue
                    break
                if c == '"' and line[end] == "\\":
                    end += 1
                end += 1
            out.append(line[k:end + 1])
            k = end + 1
            prev = c
            continue
        out.append(c)
        if not c.isspace():
            prev = c
        k += 1
    return "".join(out)


def logical_lines(text):
    """(line number, text) of each line with comments, block comments and continuations resolved."""
    lines = text.split("\n")
    out = []
    block = 0
    pending = None
    for number, raw in enumerate(lines, 1):
        stripped = raw.strip()
        if stripped in ("%{", "#{"):
            block += 1
            continue
        if stripped in ("%}", "#}") and block:
            block -= 1
            continue
        if block:
            continue
        code = strip_comment(raw)
        continued = False
        m = re.search(r"\.\.\.", code)
        if m and '"' not in code[:m.start()] and "'" not in code[:m.start()]:
            code = code[:m.start()]
            continued = True
        if pending is None:
            pending = [number, code]
        else:
            pending[1] += " " + code
        if not continued:
            out.append(tuple(pending))
            pending = None
    if pending is not None:
        out.append(tuple(pending))
    return out


def tokenize(code):
    """The tokens of a line of code (a string is one token), or None where it holds a character
    no expression has."""
    tokens = []
    k = 0
    while k < len(code):
        c = code[k]
        value_before = tokens and (tokens[-1][0] in ("name", "number", "string")
                                   or tokens[-1][1] in (")", "]", "}", "'", ".'"))
        if c == '"' or (c == "'" and not (value_before and not tokens[-1][2])):
            end = k + 1
            while end < len(code) and not (code[end] == c and code[end + 1:end + 2] != c):
                end += 2 if code[end] == c or (c == '"' and code[end] == "\\") else 1
            tokens.append(("string", code[k:end + 1], False))
            k = end + 1
            continue
        m = TOKEN.match(code, k)
        if not m:
            return None
        k = m.end()
        kind = m.lastgroup
        if kind == "space":
            if tokens:
                tokens[-1] = (tokens[-1][0], tokens[-1][1], True)
            continue
        tokens.append((kind, m.group(), False))  # (kind, text, space after)
    return tokens


def statements(tokens):
    """The statements of a line: split at ; , and newlines outside parentheses and brackets."""
    depth = 0
    current = []
    for tok in tokens:
        if tok[1] in "([{" and tok[0] == "op":
            depth += 1
        elif tok[1] in ")]}" and tok[0] == "op":
            depth -= 1
        if depth == 0 and tok[0] == "op" and tok[1] in (";", ","):
            if current:
                yield current
            current = []
            continue
        current.append(tok)
    if current:
        yield current


class Scope:
    """One function of a file: its parameters and every name it assigns."""

    def __init__(self, line):
        self.line = line
        self.variables = set()
        self.assignments = []  # (line, tokens of the right-hand side, its own parameters)


def assigned_names(stmt):
    """The names a statement assigns (its left-hand side), and where its right-hand side starts."""
    depth = 0
    for k, tok in enumerate(stmt):
        if tok[0] == "op" and tok[1] in "([{":
            depth += 1
        elif tok[0] == "op" and tok[1] in ")]}":
            depth -= 1
        elif depth == 0 and tok[0] == "op" and tok[1] in ("=", "+=", "-=", "*=", "/=", "^="):
            lhs = stmt[:k]
            names = [t[1] for t in lhs if t[0] == "name"]
            if lhs and lhs[0][1] == "[":
                return names, None  # [a, b] = f (...): several outputs, no candidate
            if len(lhs) == 1 and lhs[0][0] == "name" and tok[1] == "=":
                return names[:1], k + 1
            return names[:1], None  # x(k) = ..., s.f = ..., x += ...
    return [], None


def parse_file(path):
    """The scopes of a function file, each with its names and its candidate assignments."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    scopes = [Scope(1)]
    for number, code in logical_lines(text):
        tokens = tokenize(code)
        if not tokens:
            continue
        for stmt in statements(tokens):
            first = stmt[0]
            if first[0] == "name" and first[1] == "function":
                scope = Scope(number)
                scopes.append(scope)
                # function [a, b] = name (p, q): outputs and parameters are the scope's names
                names = [t[1] for t in stmt[1:] if t[0] == "name"]
                scope.variables.update(names)
                continue
            scope = scopes[-1]
            if first[0] == "name" and first[1] in ("for", "parfor") and len(stmt) > 1:
                k = 2 if stmt[1][1] == "(" else 1
                if k < len(stmt) and stmt[k][0] == "name":
                    scope.variables.add(stmt[k][1])
                continue
            if first[0] == "name" and first[1] in ("global", "persistent"):
                scope.variables.update(t[1] for t in stmt[1:] if t[0] == "name")
                continue
            if first[0] == "name" and first[1] in KEYWORDS:
                continue
            names, rhs = assigned_names(stmt)
            scope.variables.update(names)
            if rhs is not None and rhs < len(stmt):
                scope.assignments.append((number, stmt[rhs:], ()))
            scope.assignments.extend((number, body, params) for params, body in anonymous(stmt))
    return scopes


def anonymous(stmt):
    """(parameters, body) of each anonymous function of a statement: the body runs to the comma
    or the parenthesis that ends it."""
    for k in range(len(stmt) - 1):
        if stmt[k][1] != "@" or stmt[k + 1][1] != "(":
            continue
        try:
            close = matching(stmt, k + 1)
        except Rejected:
            continue
        params = tuple(t[1] for t in stmt[k + 2:close] if t[0] == "name")
        body = []
        depth = 0
        for tok in stmt[close + 1:]:
            if tok[1] in ("(", "[", "{"):
                depth += 1
            elif tok[1] in (")", "]", "}"):
                if depth == 0:
                    break
                depth -= 1
            elif tok[1] == "," and depth == 0:
                break
            body.append(tok)
        if body:
            yield params, body


def render(tokens):
    """The text of tokens, with the spaces of the source (which decide nothing outside brackets)."""
    out = []
    for kind, text, space in tokens:
        out.append(text)
        if space:
            out.append(" ")
    return "".join(out).strip()


class Rejected(Exception):
    pass


def check(tokens, variables, names, probes):
    """Checks that tokens are an element-wise expression of the scope's variables; adds the free
    variables to names (in order) and the texts of call arguments and parenthesised groups to
    probes. Raises Rejected otherwise."""
    k = 0
    while k < len(tokens):
        kind, text, _ = tokens[k]
        following = tokens[k + 1][1] if k + 1 < len(tokens) else None
        if kind == "number":
            if re.search(r"[dD]", text):
                raise Rejected("number")
            k += 1
        elif kind == "name":
            if text in KEYWORDS:
                raise Rejected("keyword")
            if following == "(":
                if text in variables:
                    raise Rejected("indexing")
                if text not in ELEMENTWISE:
                    raise Rejected("function")
                close = matching(tokens, k + 1)
                args = split_arguments(tokens[k + 2:close])
                if not args or any(not a for a in args):
                    raise Rejected("arguments")
                if text in TWO_ARGUMENTS_ONLY and len(args) != 2:
                    raise Rejected("reduction")
                for a in args:
                    check(a, variables, names, probes)
                    probes.append(render(a))
                k = close + 1
            elif text in variables:
                if text not in names:
                    names.append(text)
                k += 1
            elif text in CONSTANTS:
                k += 1
            else:
                raise Rejected("unknown name")
        elif text == "(":
            close = matching(tokens, k)
            inner = tokens[k + 1:close]
            if not inner or any(t[1] == "," for t in top_level(inner)):
                raise Rejected("group")
            check(inner, variables, names, probes)
            probes.append(render(inner))
            k = close + 1
        elif text in OPERATORS:
            k += 1
        else:
            raise Rejected("token " + text)


def matching(tokens, k):
    depth = 0
    for m in range(k, len(tokens)):
        if tokens[m][1] in ("(", "[", "{"):
            depth += 1
        elif tokens[m][1] in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                if tokens[m][1] != ")":
                    raise Rejected("brackets")
                return m
    raise Rejected("unbalanced")


def top_level(tokens):
    depth = 0
    for tok in tokens:
        if tok[1] in ("(", "[", "{"):
            depth += 1
        elif tok[1] in (")", "]", "}"):
            depth -= 1
        elif depth == 0:
            yield tok


def split_arguments(tokens):
    args = [[]]
    depth = 0
    for tok in tokens:
        if tok[1] in ("(", "[", "{"):
            depth += 1
        elif tok[1] in (")", "]", "}"):
            depth -= 1
        if depth == 0 and tok[1] == ",":
            args.append([])
        else:
            args[-1].append(tok)
    return args


def candidate(tokens, variables):
    """(names, text, probes) of an element-wise right-hand side, or None."""
    names, probes = [], []
    try:
        check(tokens, variables, names, probes)
    except Rejected:
        return None
    # A call or an operator is an operation; a parenthesis alone is not. One operation alone (a
    # conversion, x > 0) is hardly a fused expression: at least two.
    operations = sum(1 for k, t in enumerate(tokens)
                     if t[1] in OPERATORS or (t[0] == "name" and k + 1 < len(tokens) and tokens[k + 1][1] == "("))
    if not names or operations < MIN_OPERATIONS or len(names) > MAX_NAMES:
        return None
    text = render(tokens)
    # Without brackets spaces mean nothing: runs of them made one, so that equal texts compare equal.
    text = re.sub(r"\s+", " ", text)
    probes = [p for p in dict.fromkeys(probes) if p not in names]
    return names, text, probes


def harvest(roots):
    """Every candidate of the .m files under roots, first by file and line, the same text once."""
    found = []
    seen = set()
    for root, label in roots:
        paths = []
        for directory, subdirs, files in os.walk(root):
            subdirs.sort()
            # private functions, class methods and namespaces are Octave's code too
            paths.extend(os.path.join(directory, f) for f in sorted(files) if f.endswith(".m"))
        for path in paths:
            for scope in parse_file(path):
                for line, rhs, params in scope.assignments:
                    c = candidate(rhs, scope.variables | set(params))
                    if c is None:
                        continue
                    names, text, probes = c
                    if text in seen:
                        continue
                    seen.add(text)
                    found.append({"file": path, "where": os.path.join(label, os.path.relpath(path, root)),
                                  "line": line, "names": names, "text": text, "probes": probes})
    return found


def spread(items, cap):
    """At most cap items, evenly over the list (so every root keeps its share), in order."""
    if len(items) <= cap:
        return items
    return [items[(k * len(items)) // cap] for k in range(cap)]


def octave_command(args, code):
    return [args.octave, "--norc", "--no-history", "--quiet", "--eval", args.path + "; " + code]


def roots_from_octave(args):
    """Octave's function files and the directories of its installed packages, as Octave says."""
    code = ('printf ("%s\\n", fullfile (OCTAVE_HOME, "share", "octave", version, "m")); '
            'l = pkg ("list"); for k = 1:numel (l), printf ("%s\\n", l{k}.dir); endfor')
    out = subprocess.run(octave_command(args, code), capture_output=True, text=True, check=True)
    dirs = [d for d in out.stdout.split("\n") if d.strip()]
    roots = [(dirs[0], "octave")]
    # the packages installed beside Octave's own files (the distribution's), not a user's
    shared = os.path.dirname(os.path.dirname(dirs[0]))
    roots.extend((d, re.sub(r"-[0-9.]+$", "", os.path.basename(d))) for d in dirs[1:]
                 if os.path.commonpath([shared, d]) == shared)
    return [(d, label) for d, label in roots if os.path.isdir(d)]


def run_cases(args, corpus, workdir):
    """Runs the corpus in octave-cli from its first case; after a crash or a hang (no case done in
    HANG_SECONDS), again from the next one. Returns {case: [[status, class, detail], ...]}."""
    path = os.path.join(workdir, "corpus.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(corpus, f)
    results = {}
    stats = collections.Counter()
    other_lines = collections.Counter()  # Octave's own output (warnings), each text once
    first = 1
    while first <= len(corpus):
        code = "gpufuse_corpus_run ('%s', %d)" % (path, first)
        proc = subprocess.Popen(octave_command(args, code), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        # when the last stage started, whether it hung, the seconds it may take
        progress = [time.monotonic(), False, HANG_SECONDS]

        def watchdog():
            while proc.poll() is None:
                if time.monotonic() - progress[0] > progress[2]:
                    progress[1] = True
                    proc.kill()
                    return
                time.sleep(1)

        threading.Thread(target=watchdog, daemon=True).start()
        started = None
        for line in proc.stdout:
            if line.startswith("@s\t"):
                for key, value in zip(("calls", "compiles", "disk hits", "memory hits"),
                                      line.split("\t")[1:]):
                    stats[key] += int(value)
            elif line.startswith("@w"):
                progress[0] = time.monotonic()
                progress[2] = COMPILES_SECONDS
            elif line.startswith("@> "):
                started = line.split()[1:4]
                progress[0] = time.monotonic()
            elif line.startswith("@@ "):
                fields = line.rstrip("\n").split("\t")
                results.setdefault(int(fields[0].split()[1]), []).append(fields[1:])
                started = None
                progress[0] = time.monotonic()
            elif line.strip():
                if not other_lines[line]:
                    sys.stdout.write(line)
                other_lines[line] += 1
        rc = proc.wait()
        if rc == 0:
            break
        what = "hang: no result in %d s" % progress[2] if progress[1] else "octave-cli died (exit %d)" % rc
        if started is None:
            results.setdefault(0, []).append(["crash", "", what + " outside any case"])
            break
        if started[2] == "octave":  # Octave's own evaluation: the case is Octave's fault
            results.setdefault(int(started[0]), []).append(["skipped", started[1], "Octave itself " + what])
        else:
            results.setdefault(int(started[0]), []).append(["crash", started[1], what])
        first = int(started[0]) + 1
    print("gpufuse: " + ", ".join("%s %d" % kv for kv in stats.items()))
    repeated = sum(n - 1 for n in other_lines.values())
    if repeated:
        print("(%d repeated lines of Octave's output left out)" % repeated)
    return results


def reason_of(detail):
    """A refusal's reason without the expression's own names: identifier and what was refused."""
    identifier, _, message = detail.partition(" ")
    message = re.sub(r"\s*\(.*", "", message)  # the parenthesised hint or the offending text
    message = re.sub(r"\bthe variable \w+", "a variable", message)
    return (identifier + " " + message).strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--octave", default="octave-cli")
    parser.add_argument("--path", default="1", help="Octave code that puts gpufuse on the path")
    parser.add_argument("--cap", type=int, default=400, help="the most expressions to run")
    parser.add_argument("--list", action="store_true", help="print the harvest and stop")
    parser.add_argument("--refusals", action="store_true", help="print every refused case")
    parser.add_argument("--match", help="run only the expressions this regular expression finds")
    args = parser.parse_args()

    roots = roots_from_octave(args)
    found = harvest(roots)
    if args.match:
        found = [c for c in found if re.search(args.match, c["text"])]
    corpus = spread(found, args.cap)
    per_root = collections.Counter(c["where"].split(os.sep)[0] for c in corpus)
    print("harvested %d element-wise expressions from %s; running %d (%s)" % (
        len(found), ", ".join(label for _, label in roots), len(corpus),
        ", ".join("%s %d" % kv for kv in sorted(per_root.items()))))
    if args.list:
        for c in corpus:
            print("%s:%d: @(%s) %s" % (c["file"], c["line"], ", ".join(c["names"]), c["text"]))
        return 0
    if len(found) < 100 and not args.match:
        print("too few expressions harvested (%d): are the packages installed?" % len(found))
        return 1

    with tempfile.TemporaryDirectory(prefix="gpufuse-corpus-") as workdir:
        results = run_cases(args, corpus, workdir)
    return report(corpus, results, args.refusals)


def report(corpus, results, show_refusals=False):
    """Prints the share that fuses, the reasons for the rest and every failure; 1 on a failure."""
    counts = collections.Counter()  # status -> cases
    per_class = collections.defaultdict(collections.Counter)  # class -> status -> cases
    reasons = collections.Counter()
    skipped = collections.Counter()
    expressions = fused_expressions = 0
    failures = []
    known = []
    for index, c in enumerate(corpus, 1):
        source = "%s:%d: @(%s) %s" % (c["file"], c["line"], ", ".join(c["names"]), c["text"])
        rows = results.get(index)
        if rows is None:
            failures.append(source + ": no result")
            continue
        run = fused = 0
        for status, cls, detail in ((r + ["", ""])[:3] for r in rows):
            if status == "skipped":
                skipped[detail] += 1
                if "hang" in detail:
                    print("Octave itself hangs on %s [%s]" % (source, cls))
                continue
            run += 1
            counts[status] += 1
            per_class[cls][status] += 1
            if status == "fused":
                fused += 1
            elif status == "refused":
                reasons[reason_of(detail)] += 1
                if show_refusals:
                    print("refused: %s [%s]: %s" % (source, cls, detail))
            elif status == "mismatch" and (c["where"], c["text"], cls) in KNOWN_MISMATCHES:
                known.append("%s [%s]: %s (%s)" % (source, cls, detail, KNOWN_MISMATCHES[(c["where"], c["text"], cls)]))
            else:
                failures.append("%s [%s]: %s: %s" % (source, cls, status, detail))
        if run:
            expressions += 1
            fused_expressions += fused == run
    for row in results.get(0, []):
        failures.append("octave-cli: " + row[-1])

    def share(part, whole):
        return "%d of %d (%.1f%%)" % (part, whole, 100.0 * part / max(whole, 1))

    cases = sum(counts.values())
    print("corpus: %s expressions fuse and match Octave in every class Octave accepts"
          % share(fused_expressions, expressions))
    print("corpus: %s cases (an expression in a class) fuse and match Octave; %d refused, "
          "%d mismatches (%d known), %d refused without a gpufuse identifier, %d crashes" % (
              share(counts["fused"], cases), counts["refused"], counts["mismatch"], len(known),
              counts["error"], counts["crash"]))
    for cls in sorted(per_class):
        print("  %-7s %s fuse" % (cls, share(per_class[cls]["fused"], sum(per_class[cls].values()))))
    for why, n in sorted(skipped.items()):
        print("  not run: %d %s" % (n, why))
    print("refusals by reason (cases):")
    for why, n in reasons.most_common():
        print("  %4d %s" % (n, why))
    for k in known:
        print("known mismatch: " + k)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
