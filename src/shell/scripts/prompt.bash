# shellcheck shell=bash
# The status prompt and the connection guard of a tarnwick session in bash. Uses
# _tw_curl and _tw_url from the slash-command block, which follows it.

_TW_KILLSWITCH_SHOWN=
_tw_route_ok=1
_tw_prompt_country=

_tw_route_check() {
  _tw_curl -sf --max-time 3 "$(_tw_url /route-check)" 2>/dev/null
}

# An empty body with its length, which the server needs to answer a POST at once.
_tw_rotate_and_wait() {
  _tw_curl -sf --max-time 30 -d '' "$(_tw_url /rotate-and-wait)" 2>/dev/null
}

# The second space-separated word of a route answer ("ok 203.0.113.7").
_tw_second_word() {
  local _tw_words
  read -r -a _tw_words <<<"$1"
  printf '%s' "${_tw_words[1]-}"
}

# PS1 names the variables rather than holding their values, so that no text from the
# route answers is ever expanded as prompt code.
_tw_set_ps1() {
  local _tw_where='\n\[\e[90m\]\w\[\e[0m\] '
  case "$_TW_KILLSWITCH_SHOWN" in
    depleted)
      PS1='\[\e[33m\]●\[\e[0m\] \[\e[1m\]tarnwick\[\e[0m\] · \[\e[33m\]balance depleted\[\e[0m\]'$_tw_where'\[\e[33m\]❯\[\e[0m\] ' ;;
    lost)
      PS1='\[\e[31m\]●\[\e[0m\] \[\e[1m\]tarnwick\[\e[0m\] · \[\e[31m\]connection lost\[\e[0m\]'$_tw_where'\[\e[31m\]❯\[\e[0m\] ' ;;
    *)
      if [ -n "$TARNWICK_COUNTRY" ]; then
        _tw_prompt_country=$(printf '%s' "$TARNWICK_COUNTRY" | tr '[:upper:]' '[:lower:]')
        # shellcheck disable=SC2016 # expanded when the prompt is drawn
        PS1='\[\e[32m\]●\[\e[0m\] \[\e[1m\]tarnwick\[\e[0m\] \[\e[90m\]${_tw_prompt_country} · ${TARNWICK_EXIT_IP}\[\e[0m\]'$_tw_where'\[\e[32m\]❯\[\e[0m\] '
      elif [ -n "$_TW_ISOLATED" ]; then
        # The isolated shell's network reaches nothing but the route.
        PS1='\[\e[32m\]●\[\e[0m\] \[\e[1m\]tarnwick\[\e[0m\] · not connected · no route (isolated)'$_tw_where'\[\e[32m\]❯\[\e[0m\] '
      else
        PS1='\[\e[32m\]●\[\e[0m\] \[\e[1m\]tarnwick\[\e[0m\] · not connected · direct traffic'$_tw_where'\[\e[32m\]❯\[\e[0m\] '
      fi ;;
  esac
}

# Before every prompt: the route's state; a lost route is repaired at once.
_tw_prompt() {
  local _tw_message='' _tw_answer _tw_ip
  if [ -z "$TARNWICK_SESSION_ID" ]; then
    _tw_route_ok=1
  else
    _tw_answer=$(_tw_route_check)
    case "$_tw_answer" in
      ok*)
        _tw_route_ok=1
        _tw_ip=$(_tw_second_word "$_tw_answer")
        if [ -n "$_tw_ip" ] && [ "$_tw_ip" != "$TARNWICK_EXIT_IP" ]; then
          export TARNWICK_EXIT_IP="$_tw_ip"
        fi
        if [ -n "$_TW_KILLSWITCH_SHOWN" ]; then
          _tw_message=$'  \e[32m✓ Connection restored — IP: '"$_tw_ip"$'\e[0m'
          _TW_KILLSWITCH_SHOWN=
        fi
        ;;
      "dead depleted"*)
        _tw_route_ok=0
        if [ "$_TW_KILLSWITCH_SHOWN" != depleted ]; then
          _tw_message=$'  \e[33m✗ Balance depleted. Top up, then run /connect to reconnect.\e[0m'
          _TW_KILLSWITCH_SHOWN=depleted
        fi
        ;;
      *)
        _tw_route_ok=0
        printf '  \033[33m⟳ Reconnecting...\033[0m\n'
        _TW_KILLSWITCH_SHOWN=reconnecting
        _tw_answer=$(_tw_rotate_and_wait)
        case "$_tw_answer" in
          ok*)
            _tw_ip=$(_tw_second_word "$_tw_answer")
            [ -n "$_tw_ip" ] && export TARNWICK_EXIT_IP="$_tw_ip"
            _tw_message=$'  \e[32m✓ Reconnected — IP: '"$_tw_ip"$'\e[0m'
            _TW_KILLSWITCH_SHOWN=
            _tw_route_ok=1
            ;;
          *)
            _tw_message=$'  \e[31m✗ Reconnect failed. Run /connect.\e[0m'
            _TW_KILLSWITCH_SHOWN=lost
            ;;
        esac
        ;;
    esac
  fi
  [ -n "$_tw_message" ] && printf '%s\n' "$_tw_message"
  _tw_set_ps1
}

# The DEBUG trap with extdebug: a non-zero result skips the command. Only the commands of
# the line typed at the prompt are judged; those run inside any function (the slash
# commands, the prompt's own) run at a deeper FUNCNAME level and always go through.
_tw_debug_guard() {
  [ "${_TW_GUARD_DISABLED:-}" = 1 ] && return 0
  [ "${#FUNCNAME[@]}" -gt 1 ] && return 0
  case "$BASH_COMMAND" in
    _tw_* | /connect* | /disconnect* | /rotate* | /status* | /countries* | /cities* | /ssh* | \
      /help* | /exit* | /balance* | /iptype* | /sticky* | /login* | /logout*)
      return 0 ;;
  esac
  [ "$_tw_route_ok" = 1 ] && return 0
  return 1
}

PROMPT_COMMAND=_tw_prompt
shopt -s extdebug
trap '_tw_debug_guard' DEBUG
