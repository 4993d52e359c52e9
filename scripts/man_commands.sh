#!/usr/bin/env bash
# Writes a help2man include file with a COMMANDS section: the --help of every subcommand of a
# CLI11 program, nested ones included, so that its man page documents every command's options.
# Usage: man_commands.sh PROGRAM NAME OUTPUT
set -euo pipefail
program=$1
name=$2
out=$3

# The subcommand names listed under "Subcommands:" in a --help text.
subcommands() {
  sed -n '/^Subcommands:$/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9-]*\)  .*/\1/p'
}

# Appends the help of the command "$@" (words after the program) and of its subcommands.
describe() {
  local help
  help=$("$program" "$@" --help)
  {
    printf '.SS "%s %s"\n.nf\n' "$name" "$*"
    # The program's path becomes its name; roff escapes for backslashes and leading dots.
    printf '%s\n' "$help" | sed -e "s#$program#$name#g" -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    printf '.fi\n'
  } >>"$out"
  local sub
  for sub in $(printf '%s\n' "$help" | subcommands); do
    describe "$@" "$sub"
  done
}

printf '[COMMANDS]\n' >"$out"
for command in $("$program" --help | subcommands); do
  describe "$command"
done
