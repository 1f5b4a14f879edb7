#!/usr/bin/env python3
"""Runs two builds of bench_tn_fst alternately on one core and prints, per
language, the CPU seconds of each and their ratio: 100 KB of prose in one call
and one call per sentence, loading the grammars (decoded again in one process,
and the first call of a fresh process), one call per line of telephone numbers
(milliseconds a call), and one call per line against one call per text.

    compare_builds.py REFERENCE_BENCH NEW_BENCH [REPETITIONS [CORE]]

Both programs need the prose rows: build the reference from a checkout with
this folder's benchmark sources copied in. Medians of the repetitions; the two
programs take turns, the first one first on even repetitions. Set
TAMO_SENTENCE_TABLES to one folder of sentence tables so that both programs
read the same prose.
"""
import collections
import json
import statistics
import subprocess
import sys

LANGUAGES = "de en es fr hi ja zh".split()
UNITS = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}


def run(program, core, pattern):
    out = subprocess.run(["taskset", "-c", core, program, "--benchmark_filter=" + pattern,
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    return json.loads(out)["benchmarks"]


def main():
    reference, new = sys.argv[1], sys.argv[2]
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    core = sys.argv[4] if len(sys.argv) > 4 else "0"
    seconds = collections.defaultdict(list)
    for repetition in range(repetitions):
        order = [("ref", reference), ("new", new)]
        if repetition % 2:
            order.reverse()
        for index, language in enumerate(LANGUAGES):
            for tag, program in order:
                rows = (f"BM_TnFstProse/{index}/|BM_TnFstProsePerLine/{index}/|BM_TnFstProsePerSentence/{index}/|"
                        f"BM_TnFstGrammarLoad/{index}$|BM_TnFstTelephoneLinesPerLine/{index}/")
                for row in run(program, core, rows) + run(program, core, f"BM_TnFstFirstCall/{index}/"):
                    name = row["name"].split("/")[0]
                    if "ms_per_call" in row:
                        seconds[(tag, language, name)].append(row["ms_per_call"] / 1000)
                        continue
                    seconds[(tag, language, name)].append(row["cpu_time"] * UNITS[row["time_unit"]])
                    for counter in ("per_line_over_per_text", "per_sentence_over_per_text"):
                        if counter in row:
                            seconds[(tag, language, counter)].append(row[counter])

    def median(tag, language, name):
        values = seconds[(tag, language, name)]
        return statistics.median(values) if values else float("nan")

    columns = [("text", "BM_TnFstProse"), ("sentences", "BM_TnFstProsePerSentence"),
               ("load", "BM_TnFstGrammarLoad"), ("first call", "BM_TnFstFirstCall"),
               ("telephone line", "BM_TnFstTelephoneLinesPerLine")]
    header = ["lang"]
    for title, _ in columns:
        header += [f"ref {title} s", f"new {title} s", "new/ref"]
    header += ["ref line/text", "new line/text", "ref sentence/text", "new sentence/text"]
    print(" | ".join(header))
    for language in LANGUAGES:
        cells = [language]
        for _, name in columns:
            ref, fresh = median("ref", language, name), median("new", language, name)
            cells += [f"{ref:.3f}", f"{fresh:.3f}", f"{fresh / ref:.2f}"]
        for counter in ("per_line_over_per_text", "per_sentence_over_per_text"):
            cells += [f"{median('ref', language, counter):.2f}", f"{median('new', language, counter):.2f}"]
        print(" | ".join(cells))


if __name__ == "__main__":
    main()
