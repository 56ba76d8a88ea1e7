# The status prompt and the connection guard of a tarnwick session in zsh. Uses
# _tw_curl and _tw_url from the slash-command block, which follows it.

setopt PROMPT_SUBST
unsetopt SHARE_HISTORY 2>/dev/null
zmodload -F zsh/datetime p:EPOCHREALTIME 2>/dev/null

typeset -g _TW_KILLSWITCH_SHOWN=
typeset -g _tw_ctrlc=0 _tw_ctrlc_at=0 _tw_at_prompt=0

_tw_route_check() {
  _tw_curl -sf --max-time 3 "$(_tw_url /route-check)" 2>/dev/null
}

# An empty body with its length, which the server needs to answer a POST at once.
_tw_rotate_and_wait() {
  _tw_curl -sf --max-time 30 -d '' "$(_tw_url /rotate-and-wait)" 2>/dev/null
}

# The text after "ok" and its space.
_tw_ok_ip() {
  local _tw_ip=${1#ok}
  print -r -- "${_tw_ip# }"
}

_tw_take_ip() {
  if [[ -n "$1" && "$1" != "$TARNWICK_EXIT_IP" ]]; then
    export TARNWICK_EXIT_IP="$1"
  fi
}

# The exit IP as the prompt shows it: a % in it stays a %.
_tw_prompt_ip() {
  print -r -- "${TARNWICK_EXIT_IP//\%/%%}"
}

_tw_set_prompt() {
  local _tw_where=$'\n''%F{242}%~%f '
  case "$_TW_KILLSWITCH_SHOWN" in
    depleted)
      PROMPT='%F{yellow}●%f %Btarnwick%b · %F{yellow}balance depleted%f'$_tw_where'%F{yellow}❯%f ' ;;
    lost)
      PROMPT='%F{red}●%f %Btarnwick%b · %F{red}connection lost%f'$_tw_where'%F{red}❯%f ' ;;
    *)
      if [[ -n "$TARNWICK_COUNTRY" ]]; then
        PROMPT='%F{green}●%f %Btarnwick%b %F{242}${(L)TARNWICK_COUNTRY//\%/%%} · $(_tw_prompt_ip)%f'$_tw_where'%F{green}❯%f '
      elif [[ -n "$_TW_ISOLATED" ]]; then
        # The isolated shell's network reaches nothing but the route.
        PROMPT='%F{green}●%f %Btarnwick%b · not connected · no route (isolated)'$_tw_where'%F{green}❯%f '
      else
        PROMPT='%F{green}●%f %Btarnwick%b · not connected · direct traffic'$_tw_where'%F{green}❯%f '
      fi ;;
  esac
}

# Before every prompt: the route's state, and a message when it changed.
_tw_prompt() {
  local _tw_answer _tw_ip _tw_reason
  if [[ -n "$TARNWICK_SESSION_ID" ]]; then
    _tw_answer=$(_tw_route_check)
    if [[ "$_tw_answer" == ok* ]]; then
      _tw_ip=$(_tw_ok_ip "$_tw_answer")
      _tw_take_ip "$_tw_ip"
      if [[ -n "$_TW_KILLSWITCH_SHOWN" ]]; then
        print -r -- $'  \e[32m✓ Connection restored — IP: '"$_tw_ip"$'\e[0m'
        _TW_KILLSWITCH_SHOWN=
      fi
    else
      _tw_reason=lost
      [[ "$_tw_answer" == "dead depleted"* ]] && _tw_reason=depleted
      if [[ "$_TW_KILLSWITCH_SHOWN" != "$_tw_reason" ]]; then
        if [[ $_tw_reason == depleted ]]; then
          print -r -- $'  \e[33m✗ Balance depleted. Top up, then run /connect to reconnect.\e[0m'
        else
          print -r -- $'  \e[31m✗ Connection lost. Run /connect.\e[0m'
        fi
        _TW_KILLSWITCH_SHOWN=$_tw_reason
      fi
    fi
  fi
  _tw_set_prompt
}

# Enter: an ordinary command runs only while the route works; a lost route is repaired
# first, and a line that cannot run stays in the editor.
_tw_accept_line() {
  local _tw_line _tw_answer _tw_ip
  if [[ -z "$TARNWICK_SESSION_ID" ]]; then
    zle .accept-line
    return
  fi
  _tw_line=${BUFFER#"${BUFFER%%[![:space:]]*}"}
  case "$_tw_line" in
    /connect* | /disconnect* | /rotate* | /status* | /countries* | /cities* | /ssh* | \
      /help* | /exit* | /balance* | /iptype* | /sticky* | /login* | /logout*)
      zle .accept-line
      return ;;
  esac
  _tw_answer=$(_tw_route_check)
  if [[ "$_tw_answer" == ok* ]]; then
    _tw_ip=$(_tw_ok_ip "$_tw_answer")
    _tw_take_ip "$_tw_ip"
    if [[ -n "$_TW_KILLSWITCH_SHOWN" ]]; then
      _TW_KILLSWITCH_SHOWN=
      zle -M "  ✓ Connection restored — IP: $_tw_ip"
    fi
    zle .accept-line
    return
  fi
  if [[ "$_tw_answer" == "dead depleted"* ]]; then
    if [[ "$_TW_KILLSWITCH_SHOWN" == depleted ]]; then
      zle .accept-line
      return
    fi
    _TW_KILLSWITCH_SHOWN=depleted
    zle -M "  ✗ Balance depleted. Top up, then run /connect to reconnect."
    _tw_set_prompt
    zle reset-prompt
    return
  fi
  zle -M "  ⟳ Reconnecting..."
  zle -R
  _tw_answer=$(_tw_rotate_and_wait)
  if [[ "$_tw_answer" == ok* ]]; then
    _tw_ip=$(_tw_ok_ip "$_tw_answer")
    [[ -n "$_tw_ip" ]] && export TARNWICK_EXIT_IP="$_tw_ip"
    _TW_KILLSWITCH_SHOWN=
    zle -M "  ✓ Reconnected — IP: $_tw_ip"
    _tw_set_prompt
    zle reset-prompt
    zle .accept-line
    return
  fi
  _TW_KILLSWITCH_SHOWN=lost
  zle -M "  ✗ Reconnect failed. Run /connect."
  _tw_set_prompt
  zle reset-prompt
}
zle -N accept-line _tw_accept_line

# Ctrl+C: interrupts a running command as usual; at the prompt, twice within two
# seconds leaves the shell.
_tw_preexec() {
  _tw_at_prompt=0
  _tw_ctrlc=0
}

_tw_precmd_int() {
  _tw_at_prompt=1
}

TRAPINT() {
  # A subshell (the prompt's own command substitutions) never counts a press.
  if [[ "$_tw_at_prompt" != 1 ]] || ((ZSH_SUBSHELL > 0)); then
    return $((128 + $1))
  fi
  if ((_tw_ctrlc >= 1 && EPOCHREALTIME - _tw_ctrlc_at <= 2)); then
    builtin exit
  fi
  _tw_ctrlc=1
  _tw_ctrlc_at=$EPOCHREALTIME
  print
  print -r -- "  Press Ctrl+C again to exit."
  return $((128 + $1))
}

precmd_functions+=(_tw_prompt _tw_precmd_int)
preexec_functions+=(_tw_preexec)

# Completion: the slash commands first, beside the ordinary matches.
autoload -Uz compinit && compinit -C 2>/dev/null

_tw_complete() {
  local -a _tw_commands
  _tw_commands=(
    '/connect:Connect and route traffic'
    '/disconnect:Disconnect session'
    '/rotate:Rotate IP'
    '/status:Session info'
    '/countries:List countries'
    '/ssh:SSH through proxy'
    '/help:Show help'
    '/exit:Quit'
  )
  _describe -V -t tarnwick tarnwick _tw_commands
}
compdef _tw_complete -first- 2>/dev/null
