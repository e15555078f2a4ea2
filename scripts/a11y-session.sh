# Sourced by scripts/a11y-events and scripts/a11y-orca: a private X server,
# session bus and accessibility bus for `tiklo --demo`, all ended with the
# calling script. The caller sets `script` (its own path) and `root` (the
# source tree), and passes its arguments on to a11y_session.
#   a11y_session ARGS...  re-runs the caller under a session bus of its own,
#                         then starts Xvfb and the accessibility bus there
#   a11y_start_tiklo ARGS  runs `tiklo ARGS` (Czech texts, the
#                         accessibility bridge on); its pid in $tiklo
#   a11y_listen FILE      logs the AT-SPI events of Tiklo's window that a
#                         screen reader acts on (scripts/a11y-listen.py)
#   wait_for PATTERN S [FILE]  waits up to S seconds for PATTERN in FILE
#                         ($log unless given)
#   wait_from LINE PATTERN S FILE  the same, from line LINE of FILE on
# $work is a temporary directory removed at the end; add pids to end to
# `pids`.

a11y_session() {
    bin=$root/build/default/bin
    "$root/scripts/deps.sh" a11y
    [ -x "$bin/tiklo" ] || { echo "$(basename "$script"): build first (cmake --build --preset default)" >&2; exit 1; }
    if [ -z "${TIKLO_A11Y_INNER:-}" ]; then
        export TIKLO_A11Y_INNER=1
        exec dbus-run-session -- "$script" "$@"
    fi
    work=$(mktemp -d)
    pids=()
    trap a11y_cleanup EXIT
    local display=:$((90 + RANDOM % 400))
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display XDG_RUNTIME_DIR=$work
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
}

a11y_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

a11y_start_tiklo() {
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$bin/tiklo" "$@" >>"$work/tiklo.out" 2>&1 &
    tiklo=$!
    pids+=($tiklo)
}

a11y_listen() {
    /usr/bin/python3 "$root/scripts/a11y-listen.py" Tiklo >"$1" 2>"$work/listen.err" &
    listener=$!
    pids+=($listener)
    wait_for listening 5 "$1"
}

wait_from() {
    for _ in $(seq $(($3 * 10))); do tail -n +"$1" "$4" 2>/dev/null | grep -q "$2" && return 0; sleep 0.1; done
    echo "$(basename "$script"): no \"$2\" from line $1 of $4 within $3 s" >&2
    return 1
}

wait_for() {
    for _ in $(seq $(($2 * 10))); do grep -q "$1" "${3:-$log}" 2>/dev/null && return 0; sleep 0.1; done
    echo "$(basename "$script"): no \"$1\" within $2 s" >&2
    return 1
}
