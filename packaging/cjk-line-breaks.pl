#!/usr/bin/perl
# Copies a manual page, giving groff a break point (\:, which prints nothing) after every Chinese
# character and full-width punctuation mark that something other than a space or an escape
# follows: groff breaks lines only at spaces, and a Chinese sentence has none. The title line and
# the synopsis lines are left as they are.
use strict;
use warnings;
use open qw(:std :encoding(UTF-8));

while (my $line = <>) {
  if ($line !~ /^\.(TH|SY)\b/) {
    $line =~ s/([\p{Han}\x{3000}-\x{303F}\x{FF00}-\x{FFEF}\x{201C}\x{201D}])(?=[^\s\\])/$1\\:/g;
  }
  print $line;
}
