#!/usr/bin/perl
# Reads help2man's page on stdin and writes it with two layouts of the help text kept:
# - an indented block is a list, one item a line (the kiv the suite runs, the environment kiv
#   gets), where help2man would fill the lines into one paragraph;
# - an option whose argument fills the option column is followed by its description after one
#   space ("-Z unstable-options Accepted..."), which help2man reads as an option without one.
use strict;
use warnings;

local $/;
my $page = <STDIN>;
$page =~ s{^\.IP\n((?:[^.\n][^\n]*\n)+)}{".IP\n" . join(".br\n", split /^/m, $1)}meg;
$page =~ s{^\.HP\n(\\fB\\-[^\n ]*\\fR \S+) ([A-Z][^\n]*)$}{.TP\n$1\n$2}mg;
print $page;
