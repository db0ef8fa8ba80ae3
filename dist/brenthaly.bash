# bash completion of brenthaly
_brenthaly() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --capture)
      _filedir '@(mkv|mp4)'
      return
      ;;
    --trace | --study-trace)
      _filedir
      return
      ;;
    --scanout)
      COMPREPLY=($(compgen -W 'retrace beam' -- "$cur"))
      return
      ;;
    --data)
      _filedir -d
      return
      ;;
    --capture-scale)
      COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9' -- "$cur"))
      return
      ;;
    --capture-rate)
      COMPREPLY=($(compgen -W '60' -- "$cur"))
      return
      ;;
    --answer)
      COMPREPLY=($(compgen -W '0 1' -- "$cur"))
      return
      ;;
    --from | --until)
      # The steps of the script, as --list-steps names them.
      local steps
      steps=$("$1" --list-steps </dev/null 2>/dev/null | cut -d' ' -f1)
      COMPREPLY=($(compgen -W "$steps" -- "$cur"))
      return
      ;;
    --study-find)
      COMPREPLY=($(compgen -W 'dac: port:3c9 port:3d4:0c vram: mode -dac: -port:3c9 -port:3d4:0c -vram: -mode' -- "$cur"))
      return
      ;;
    --frames | --keys | --study-frame)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--headless --capture --force --capture-scale
      --lossless --capture-rate --from --until --bench --floor --trace --scanout --study --study-frame --study-find --study-trace
      --frames --keys --data --answer --list-steps --list-chapters --loop --keep-open --fullscreen
      --help --version' -- "$cur"))
  fi
} && complete -F _brenthaly brenthaly
