# Sourced by the window tests. The sanitizers' options are handed on to every
# program they start with a cleared environment ("${sanitizer_env[@]}" after
# `env -i`). A report does not always end its program with a failing status:
# a ThreadSanitizer report lets it run on, and the programs end with _Exit,
# which skips the exit-time checks. So the tests keep the standard error of
# each program of theirs in a file and scan the files at the end:
#   sanitizer_reports <file>...   prints the report lines found in the files;
#                                 succeeds when there is one
sanitizer_env=(ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}")
sanitizer_reports() {
  grep -h -E -e 'ERROR: (Address|Leak|Thread|Memory)Sanitizer' -e 'WARNING: ThreadSanitizer' \
    -e ': runtime error: ' -e 'SUMMARY: UndefinedBehaviorSanitizer' "$@" 2>/dev/null
}
