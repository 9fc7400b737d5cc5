# bash completion for vesmar-setup                         -*- shell-script -*-

_vesmar_setup() {
  local current=${COMP_WORDS[COMP_CWORD]}
  case $COMP_CWORD in
    1) mapfile -t COMPREPLY < <(compgen -W 'install status --help' -- "$current") ;;
    2) [[ ${COMP_WORDS[1]} == status ]] && mapfile -t COMPREPLY < <(compgen -W '--json' -- "$current") ;;
  esac
  return 0
}
complete -F _vesmar_setup vesmar-setup
