# bash completion for vesmar-setup                         -*- shell-script -*-

_vesmar_setup() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]} options=
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'install status rollback fetch uninstall --help -h --version' -- "$current")
    return 0
  fi
  # A bundle is a folder; a digest or a window's seconds is nothing to guess.
  case $previous in
    --from)
      mapfile -t COMPREPLY < <(compgen -d -- "$current")
      return 0
      ;;
    --application-sha256 | --updater-sha256 | --start-window | --proof-window)
      COMPREPLY=()
      return 0
      ;;
  esac
  case ${COMP_WORDS[1]} in
    install)
      options='--if-needed --json --from --application-sha256 --updater-sha256 --start-window
        --proof-window'
      ;;
    rollback) options='--json --start-window --proof-window' ;;
    status) options='--json --from' ;;
    uninstall) options='--json' ;;
    fetch)
      COMPREPLY=()
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -d -- "$current")
      return 0
      ;;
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
