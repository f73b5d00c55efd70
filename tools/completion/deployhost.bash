# Bash completion for deployhost: commands, their options, and the operation
# names of `query` (asked of the program itself, so they are always its own).
_deployhost() {
  local cur prev command
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  command="${COMP_WORDS[1]}"
  local host_options="--plugins --repo --server-name --cluster --module --resources --trace-level --trace-file --assert-file --events-file --json --help"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "deploy dump diff verify check query explain graph --version --help" -- "$cur"))
    return
  fi
  case "$prev" in
    --plugins) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --repo|--module|--resources|--trace-file|--assert-file|--events-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  case "$command" in
    deploy) COMPREPLY=($(compgen -W "$host_options --dump -v --verbose --strict" -- "$cur")) ;;
    check|explain) COMPREPLY=($(compgen -W "$host_options" -- "$cur")) ;;
    graph) COMPREPLY=($(compgen -W "$host_options --folder --format" -- "$cur")) ;;
    dump) COMPREPLY=($(compgen -W "--repo --object --cuid --name --type --parent --json --help" -- "$cur")) ;;
    verify) COMPREPLY=($(compgen -W "--repo --json --help" -- "$cur")) ;;
    diff) COMPREPLY=($(compgen -f -W "--json --help" -- "$cur")) ;;
    query)
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$host_options --write" -- "$cur"))
      else
        local operations
        operations=$("${COMP_WORDS[0]}" query --help 2>/dev/null | sed -n '/^Operations and their arguments:/,$p' | awk 'NR > 1 {print $1}')
        COMPREPLY=($(compgen -W "$operations" -- "$cur"))
      fi
      ;;
  esac
}
complete -F _deployhost deployhost
