"""The benchmark's parts, one job per module; bench/bench.py puts them
together into its three modes."""
