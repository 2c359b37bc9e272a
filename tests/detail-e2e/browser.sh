#!/bin/sh
# Stands in for the photographer's browser during the window tests: it opens
# the Google sign-in address, whose stand-in page sends it straight on to the
# studio's loopback redirect address.
echo "$1" >> "$HOME/browser.log"
exec curl -sS -L --max-redirs 5 -o /dev/null "$1" >> "$HOME/browser.log" 2>&1
