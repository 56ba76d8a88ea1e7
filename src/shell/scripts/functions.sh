# shellcheck shell=bash
# The slash commands of a tarnwick session, for zsh and bash alike. They talk to the
# session's control server on 127.0.0.1:$TARNWICK_CTRL. The startup file sets before
# this block: _TW_PROXY_SCRIPT, _TW_PROXY_CMD (the /ssh tunnel), _TW_SELF (this
# tarnwick executable) and _TW_ISOLATED (1 when the shell runs in an isolated network).

# ---- talking to the control server ----

# curl with the per-run secret. The secret goes to curl as a config on its standard
# input (printf is a builtin, so no command line ever holds it), and the control server
# is always reached directly, whatever proxy the session has set.
_tw_curl() {
  printf 'header = "X-Tarnwick-Secret: %s"\n' "$TARNWICK_CTRL_SECRET" |
    command curl -K - --noproxy '*' "$@"
}

_tw_url() {
  printf 'http://127.0.0.1:%s%s' "$TARNWICK_CTRL" "$1"
}

# ---- output ----

_tw_say() {
  printf '  %s\n' "$1"
}

_tw_grey() {
  printf '  \033[90m%s\033[0m\n' "$1"
}

_tw_yellow() {
  printf '  \033[33m%s\033[0m\n' "$1"
}

_tw_failed() {
  printf '  ✗ %s\n' "$1"
}

# ---- replies ----

# The reply's "ERROR " lines without that prefix.
_tw_errors() {
  printf '%s\n' "$1" | sed -n 's/^ERROR //p'
}

# The reply with "ERROR " taken off the beginning of every line.
_tw_without_error_prefix() {
  printf '%s\n' "$1" | sed 's/^ERROR //'
}

# What follows the first "=" on the first line that begins with the marker $2.
_tw_marker() {
  printf '%s\n' "$1" | sed -n "s/^$2=//p" | sed -n 1p
}

_tw_has_line() {
  printf '%s\n' "$1" | grep -q "^$2"
}

_tw_first_line_is_error() {
  case "$1" in
    "ERROR "*) return 0 ;;
  esac
  return 1
}

# Sets the session and proxy variables from a reply's `export NAME=VALUE` lines. Nothing
# of a reply is ever run: only the names below are taken, and a value is either one
# single-quoted text (a quote inside written '\'') or a bare word of URL characters; a
# line with anything after its value, and every other line, is passed over.
_tw_apply_exports() {
  local _tw_rest="$1" _tw_name _tw_value _tw_nl _tw_q _tw_esc
  _tw_nl='
'
  _tw_q="'"
  _tw_esc="\\''"
  while [ -n "$_tw_rest" ]; do
    case "$_tw_rest" in
      "export "*) ;;
      *)
        _tw_drop_line
        continue
        ;;
    esac
    _tw_rest=${_tw_rest#export }
    _tw_name=${_tw_rest%%=*}
    case "$_tw_name" in
      HTTP_PROXY | HTTPS_PROXY | http_proxy | https_proxy | NO_PROXY | no_proxy) ;;
      ALL_PROXY | all_proxy) ;;
      TARNWICK_SESSION_ID | TARNWICK_COUNTRY | TARNWICK_COUNTRY_NAME | TARNWICK_CITY) ;;
      TARNWICK_EXIT_IP | TARNWICK_PORT) ;;
      *)
        _tw_drop_line
        continue
        ;;
    esac
    _tw_rest=${_tw_rest#"$_tw_name"=}
    case "$_tw_rest" in
      "$_tw_q"*)
        _tw_rest=${_tw_rest#"$_tw_q"}
        _tw_value=
        while :; do
          case "$_tw_rest" in
            *"$_tw_q"*) ;;
            *) return 1 ;;
          esac
          _tw_value="$_tw_value${_tw_rest%%"$_tw_q"*}"
          _tw_rest=${_tw_rest#*"$_tw_q"}
          case "$_tw_rest" in
            "$_tw_esc"*)
              _tw_value="$_tw_value$_tw_q"
              _tw_rest=${_tw_rest#"$_tw_esc"}
              ;;
            *) break ;;
          esac
        done
        ;;
      *)
        _tw_value=${_tw_rest%%"$_tw_nl"*}
        _tw_rest=${_tw_rest#"$_tw_value"}
        case "$_tw_value" in
          '' | *[!_.:/,[:alnum:]-]*)
            _tw_drop_line
            continue
            ;;
        esac
        ;;
    esac
    case "$_tw_rest" in
      '' | "$_tw_nl"*) export "$_tw_name=$_tw_value" ;;
    esac
    _tw_drop_line
  done
}

# Drops the first line of _tw_rest, a variable of the caller (_tw_apply_exports).
_tw_drop_line() {
  case "$_tw_rest" in
    *"$_tw_nl"*) _tw_rest=${_tw_rest#*"$_tw_nl"} ;;
    *) _tw_rest= ;;
  esac
}

# Unsets the fourteen session and proxy variables: the shell's traffic goes direct again.
_tw_clear_session() {
  unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy \
    TARNWICK_SESSION_ID TARNWICK_COUNTRY TARNWICK_EXIT_IP TARNWICK_PORT \
    TARNWICK_COUNTRY_NAME TARNWICK_CITY
}

_tw_connected_line() {
  printf '  ✓ Connected to %s (%s) — New IP: %s\n' "$TARNWICK_COUNTRY" \
    "${TARNWICK_COUNTRY_NAME:-$TARNWICK_COUNTRY}" "$TARNWICK_EXIT_IP"
}

_tw_upper() {
  printf '%s' "$1" | tr '[:lower:]' '[:upper:]'
}

# ---- /connect ----

_tw_connect_usage() {
  _tw_grey "Usage: /connect <country code> or /connect <country code> <city name>"
}

/connect() {
  local _tw_country _tw_city _tw_word _tw_iptype _tw_sticky _tw_reply _tw_ok _tw_text _tw_low
  if [ $# -eq 0 ]; then
    _tw_connect_usage
    _tw_grey 'Example: /connect US  or  /connect US "New York"'
    return 1
  fi
  _tw_country=$(_tw_upper "$1" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
  if [ ${#_tw_country} -ne 2 ]; then
    _tw_grey "Country must be a 2-letter code (e.g. US, GB, DE)."
    _tw_connect_usage
    return 1
  fi
  [ "$_tw_country" = UK ] && _tw_country=GB
  shift
  _tw_city=
  for _tw_word in "$@"; do
    _tw_city="${_tw_city:+$_tw_city }$_tw_word"
  done
  _tw_iptype=${TARNWICK_IPTYPE:-residential}
  _tw_sticky=${TARNWICK_STICKY:-off}

  if [ -n "$TARNWICK_SESSION_ID" ] && [ "$TARNWICK_COUNTRY" = "$_tw_country" ] &&
    { [ -z "$_tw_city" ] || [ "$_tw_city" = "$TARNWICK_CITY" ]; }; then
    /rotate && return 0
  fi
  if [ -n "$TARNWICK_SESSION_ID" ]; then
    _tw_say "Switching from $TARNWICK_COUNTRY to $_tw_country..."
  fi
  _TW_KILLSWITCH_SHOWN=
  _tw_text="Connecting to $_tw_country${_tw_city:+, $_tw_city} ($_tw_iptype)"
  [ "$_tw_sticky" = on ] && _tw_text="$_tw_text (sticky)"
  _tw_say "$_tw_text..."

  set -- --data-urlencode "country=$_tw_country" --data-urlencode "iptype=$_tw_iptype"
  [ -n "$_tw_city" ] && set -- "$@" --data-urlencode "city=$_tw_city"
  [ "$_tw_sticky" = on ] && set -- "$@" --data-urlencode "sticky=1"
  _tw_reply=$(_tw_curl -s --max-time 60 -G "$@" "$(_tw_url /connect)")
  _tw_ok=$?
  if [ $_tw_ok -ne 0 ] || _tw_has_line "$_tw_reply" "ERROR "; then
    _tw_text=$(_tw_errors "$_tw_reply")
    _tw_failed "${_tw_text:-Connection timed out. Try again.}"
    return 1
  fi
  _tw_low=$(_tw_marker "$_tw_reply" LOW_BALANCE)
  _tw_apply_exports "$_tw_reply"
  _TW_KILLSWITCH_SHOWN=
  _tw_connected_line
  if [ -n "$_tw_low" ]; then
    _tw_yellow "⚠ Low balance: \$$_tw_low — top up at ${TARNWICK_CONSOLE_URL:-https://tarnwick.com/console}"
  fi
  return 0
}

# ---- /disconnect ----

/disconnect() {
  local _tw_reply
  if [ -z "$TARNWICK_SESSION_ID" ]; then
    _tw_say "Not connected."
    return 1
  fi
  # Without an answer the session goes on: its variables stay, and the user hears why.
  if ! _tw_reply=$(_tw_curl -s "$(_tw_url /disconnect)"); then
    _tw_failed "Cannot reach the session's control server. Still connected."
    return 1
  fi
  if _tw_first_line_is_error "$_tw_reply"; then
    _tw_failed "$(_tw_without_error_prefix "$_tw_reply")"
    return 1
  fi
  _tw_clear_session
  _TW_KILLSWITCH_SHOWN=
  printf '%s\n\n' "$_tw_reply"
}

# ---- /rotate ----

/rotate() {
  local _tw_iptype _tw_reply _tw_ok _tw_text
  if [ -z "$TARNWICK_SESSION_ID" ]; then
    _tw_say "Not connected."
    return 1
  fi
  _TW_KILLSWITCH_SHOWN=
  _tw_iptype=${TARNWICK_IPTYPE:-residential}
  _tw_say "Rotating to $TARNWICK_COUNTRY${TARNWICK_CITY:+, $TARNWICK_CITY} ($_tw_iptype)..."
  _tw_reply=$(_tw_curl -s --max-time 35 -G --data-urlencode "iptype=$_tw_iptype" \
    --data-urlencode "sticky=${TARNWICK_STICKY:-}" "$(_tw_url /rotate)")
  _tw_ok=$?
  if _tw_has_line "$_tw_reply" "DISCONNECTED="; then
    _tw_failed "$(_tw_errors "$_tw_reply")"
    _tw_clear_session
    return 1
  fi
  if [ $_tw_ok -ne 0 ] || _tw_first_line_is_error "$_tw_reply"; then
    _tw_text=$(_tw_without_error_prefix "$_tw_reply")
    _tw_failed "${_tw_text:-Connection timed out. Try again.}"
    return 1
  fi
  _tw_text=$(_tw_marker "$_tw_reply" NO_OTHER_IPS)
  if [ -n "$_tw_text" ]; then
    # The service's message is a sentence of its own: one period before ours.
    _tw_yellow "⚠ ${_tw_text%.}. Still connected."
    return 0
  fi
  _tw_apply_exports "$_tw_reply"
  _tw_connected_line
}

# ---- /status, /balance, /countries, /cities ----

/status() {
  _tw_curl -sf "$(_tw_url /status)"
}

/balance() {
  _tw_curl -sf "$(_tw_url /balance)"
}

/countries() {
  _tw_curl -sf "$(_tw_url /countries)"
}

/cities() {
  local _tw_country
  if [ $# -eq 0 ]; then
    _tw_grey "Usage: /cities <country>  (e.g. /cities US)"
    return 1
  fi
  _tw_country=$(_tw_upper "$1")
  [ "$_tw_country" = UK ] && _tw_country=GB
  _tw_curl -sf -G --data-urlencode "country=$_tw_country" "$(_tw_url /countries)"
}

# ---- /help ----

/help() {
  cat <<'HELP'

  Session commands:
  /connect <country> [city]   Connect and route traffic
  /disconnect                 Disconnect current session
  /rotate                     Rotate to a new IP
  /status                     Show session info
  /balance                    Show remaining credit balance
  /countries                  List available countries
  /cities <country>           List cities in a country
  /iptype [residential|datacenter|mix]  Set/show IP type
  /sticky [on|off]            Set/show sticky IP mode
  /ssh <user@host>            SSH through the proxy
  /login                      Switch account
  /logout                     Remove credentials
  /help                       Show this help
  /exit                       Quit tarnwick

  Direct commands (from terminal, outside tarnwick):
  tarnwick login                              Log in with email
  tarnwick logout                             Remove stored credentials
  tarnwick reveal-key                         Print stored API key
  tarnwick run <country> -- <cmd>             Run a command through proxy
  tarnwick run --no-stat <country> -- <cmd>   Run without session summary
  tarnwick proxy --country <code>             Persistent proxy (Ctrl+C to stop)
  tarnwick balance                            Show credit balance
  tarnwick status                             Show session info
  tarnwick countries                          List available countries
  tarnwick cities <country>                   List cities in a country

HELP
}

# ---- /ssh ----

/ssh() {
  if [ -z "$TARNWICK_PORT" ]; then
    _tw_say "Not connected. Run /connect first."
    return 1
  fi
  command ssh -o "ProxyCommand=$_TW_PROXY_CMD %h %p" "$@"
}

# ---- settings ----

/iptype() {
  case "${1-}" in
    '')
      _tw_say "IP type: ${TARNWICK_IPTYPE:-residential}"
      _tw_grey "Options: residential | datacenter | mix"
      ;;
    residential | datacenter | mix)
      export TARNWICK_IPTYPE="$1"
      _tw_say "IP type set to: $1"
      ;;
    *) _tw_grey "Usage: /iptype residential|datacenter|mix" ;;
  esac
  return 0
}

/sticky() {
  case "${1-}" in
    '') _tw_say "Sticky: ${TARNWICK_STICKY:-off}" ;;
    on | off)
      export TARNWICK_STICKY="$1"
      _tw_say "Sticky set to: $1"
      ;;
    *) _tw_grey "Usage: /sticky on|off" ;;
  esac
  return 0
}

# ---- leaving ----

/login() {
  _tw_say "Exiting to switch account..."
  builtin exit 2
}

# The program's own logout clears the key where this program keeps it (its
# configuration directory rules and all); the shell is left only once it has.
/logout() {
  local _tw_out
  if ! _tw_out=$("$_TW_SELF" logout --skip-version-check 2>&1); then
    printf '%s\n' "$_tw_out"
    return 1
  fi
  _tw_say "✓ Logged out. Credentials removed."
  builtin exit 0
}

/exit() {
  builtin exit
}
