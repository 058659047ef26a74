# Sourced by the scripts in this folder so that each answers --help with its usage (the comment
# block at its top) and refuses an argument it does not take, rather than running its whole job.
#
#   source "$(dirname "$0")/script_args.sh"
#   script_args MAX KIND [OPTION ...] -- "$@"
#
# MAX is the most positional arguments the script takes ("any" for no limit); KIND is "count"
# when each must be a whole number, "any" otherwise; the OPTIONs are the options it takes, where
# "--a|--b" names options that exclude each other. An unknown option, two options that exclude
# each other, a surplus argument or a count that is not a number ends the script with status 2.

script_usage() {
  awk 'NR == 1 && /^#!/ { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

script_args() {
  local max=$1 kind=$2 options=() positional=0 arg option known
  local -A chosen=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for arg in "$@"; do
    case "$arg" in
      -h | --help) script_usage; exit 0 ;;
    esac
  done
  for arg in "$@"; do
    case "$arg" in
      -*)
        known=no
        for option in "${options[@]}"; do
          [[ "|$option|" == *"|$arg|"* ]] || continue
          known=yes
          if [ -n "${chosen[$option]:-}" ] && [ "${chosen[$option]}" != "$arg" ]; then
            echo "$(basename "$0"): ${chosen[$option]} and $arg exclude each other (see --help)" >&2
            exit 2
          fi
          chosen[$option]=$arg
        done
        if [ "$known" = no ]; then
          echo "$(basename "$0"): unknown option $arg (see --help)" >&2
          exit 2
        fi
        ;;
      *)
        positional=$((positional + 1))
        if [ "$max" != any ] && [ "$positional" -gt "$max" ]; then
          echo "$(basename "$0"): unexpected argument $arg (see --help)" >&2
          exit 2
        fi
        if [ "$kind" = count ] && ! [[ "$arg" =~ ^[0-9]+$ ]]; then
          echo "$(basename "$0"): $arg is not a whole number (see --help)" >&2
          exit 2
        fi
        ;;
    esac
  done
}
