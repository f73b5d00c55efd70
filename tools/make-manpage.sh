#!/usr/bin/env bash
# Writes the manual page of deployhost (troff, section 1) to stdout, made from
# the program's own --help texts, so that the page says what the program does.
# Usage: tools/make-manpage.sh PATH/TO/deployhost VERSION
set -euo pipefail
program="$1"
version="$2"

# Help text as troff: a literal block, with backslashes and leading dots escaped.
literal() {
  echo ".nf"
  sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\&'/"
  echo ".fi"
}

cat <<HEAD
.TH DEPLOYHOST 1 "" "deployhost $version" "User Commands"
.SH NAME
deployhost \\- run the deployment module in a reference host and show what it did to the repository
.SH SYNOPSIS
.B deployhost
.I COMMAND
[\\fIOPTIONS\\fR]
.SH DESCRIPTION
HEAD
"$program" --help | literal
for command in deploy dump diff verify check query explain graph; do
  echo ".SH COMMAND: $command"
  "$program" "$command" --help | literal
done
cat <<'TAIL'
.SH EXIT STATUS
0 success; 1 a failed start-up, a repository that cannot be opened or is damaged, problems found
(check), a difference (diff), or an assertion report with --strict; 2 a usage error; 3 a query
operation that raised an error.
.SH SEE ALSO
The operator's guide and the command-line reference in the project's docs/ folder.
TAIL
