#!/usr/bin/env bash
# The loopback address of simulated controller I (1-based): 127.0.0.2 for the
# first, then upwards, skipping host parts 0 and 255.
i=$(( $1 + 1 ))
echo "127.0.$(( i / 254 )).$(( i % 254 + (i / 254 > 0 ? 1 : 0) ))"
