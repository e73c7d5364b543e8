#!/usr/bin/env bash
# Fails when a file under tools/ knows a text of the library's log, the
# name of the status value the library reads, or the width of a log line's
# date prefix. The command-line host learns what the library does from its
# events; a log text it matched would make that text an interface, and the
# log's texts are fixed for other reasons.
#
#   check_tools_log_free.sh [root]     root: the source tree (default: this checkout)
#
# A log text is each run of at least 12 characters of a WriteLog format
# between its conversions; a tool knows it when one of its string literals
# holds it, or is a phrase of 16 characters or more that it holds (the start
# of a line to match on). Every finding is reported as "file:line: ..." for an editor.
set -euo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

perl -e '
  use strict; use warnings;
  my ($src_list, $tools_list) = @ARGV;
  my %texts;
  for my $file (split /\n/, `find src -path src/sim -prune -o -path "*/tests" -prune -o \\( -name "*.cpp" -o -name "*.h" \\) -print`) {
    local $/; open my $fh, "<", $file or die "$file: $!"; my $code = <$fh>;
    # The first string literal after each WriteLog( (adjacent literals joined).
    while ($code =~ /WriteLog\s*\(\s*[^,]+,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)/g) {
      my $lit = $1; my $format = "";
      $format .= $1 while $lit =~ /"((?:[^"\\]|\\.)*)"/g;
      for my $piece (split /%[-+ #0-9.]*[a-zA-Z]+/, $format) {
        $piece =~ s/^\s+|\s+$//g;
        $texts{$piece} = $file if length($piece) >= 12;
      }
    }
  }
  die "no log texts found under src: the check reads nothing\n" unless %texts;
  my $found = 0;
  for my $file (split /\n/, `find tools -name "*.cpp" -o -name "*.h" -o -name "*.json" | sort`) {
    open my $fh, "<", $file or die "$file: $!";
    while (my $line = <$fh>) {
      if ($line =~ /VELTRIX/) { print "$file:$.: names the status value the library reads\n"; $found = 1; }
      if ($line =~ /kLogPrefix|\b21\b.*\b(prefix|log)\b/i) { print "$file:$.: knows the log line prefix\n"; $found = 1; }
      while ($line =~ /"((?:[^"\\]|\\.)*)"/g) {
        my $lit = $1;
        for my $text (keys %texts) {
          if (index($lit, $text) >= 0 || (length($lit) >= 16 && $lit =~ / / && index($text, $lit) >= 0)) { print "$file:$.: holds the library log text \"$text\" ($texts{$text})\n"; $found = 1; }
        }
      }
    }
  }
  exit $found;
'
