"""Figures over the rounds of a workload.

    med(xs) -> median of the values that are not None, or None
    summarize(wl, clients, rounds) -> {client: row}
        rounds: one {client: result} per round (clients.run_client results);
        a row holds the runs that went well ("n") and failed ("failed",
        "why" of the first failure), the medians of wall, cpu, mem,
        relay_cpu, server_cpu, fds and threads over the good runs, and for
        each peer r_wall, r_cpu, r_mem: the median of its per-round ratios
        peer / tool; with several tools the tool is the first of them, and
        each further tool has its ratios to the first as a peer has
    base_tool(clients) -> the client the others are compared to: the first
        tool among them, or None
"""

import statistics

from lib.workloads import TOOL, client_kind


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def base_tool(clients):
    return next((c for c in clients if client_kind(c) == TOOL), None)


def summarize(wl, clients, rounds):
    """rounds: list of {client: result}. Medians per client over good runs,
    and per-round ratios peer / tool, then their median."""
    base = base_tool(clients)
    rows = {}
    for c in clients:
        good = [rd[c] for rd in rounds if c in rd and rd[c].get("ok")]
        bad = [rd[c] for rd in rounds if c in rd and not rd[c].get("ok")]
        row = {"n": len(good), "failed": len(bad),
               "why": bad[0].get("why") if bad else None}
        for k in ("wall", "cpu", "mem", "relay_cpu", "server_cpu", "fds", "threads"):
            row[k] = med([g.get(k) for g in good])
        if c != base:
            # Within a round both ran under the same conditions, so the
            # ratio holds up better than a ratio of medians.
            for k in ("wall", "cpu", "mem"):
                ratios = [rd[c][k] / rd[base][k] for rd in rounds
                          if rd.get(c, {}).get("ok") and rd.get(base, {}).get("ok")
                          and rd[base][k] > 0]
                row["r_" + k] = med(ratios)
        rows[c] = row
    return rows
