#!/bin/sh
# A stand-in engine for the driver's own test: every compile succeeds, and
# every run waits for ever in a loop of short sleeps, so that it neither
# sits still nor spends its processor time.
case " $* " in
  *" -compile-only "*) exit 0 ;;
esac
while :; do
  sleep 0.1
done
