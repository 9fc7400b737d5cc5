# bash completion for vesmar-setup                         -*- shell-script -*-

_vesmar_setup() {
  local current=${COMP_WORDS[COMP_CWORD]} options=
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'install status uninstall --help -h --version' -- "$current")
    return 0
  fi
  case ${COMP_WORDS[1]} in
    install) options='--if-needed --json' ;;
    status | uninstall) options='--json' ;;
  esac
  # Each option once: those already on the line are not offered again.
  local option word unused=
  for option in $options; do
    for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do
      [[ "$word" == "$option" ]] && continue 2
    done
    unused+=" $option"
  done
  mapfile -t COMPREPLY < <(compgen -W "$unused" -- "$current")
  return 0
}
complete -F _vesmar_setup vesmar-setup
