# Shared by the end-to-end scripts (sourced): a work folder removed at exit, a private X server, and a HOME
# with one mod so that only the registry's box opens before the window.
work=$(mktemp -d)
background=()
cleanup() {
    for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

start_display() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    background+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$work/display")"
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
}

make_home() {
    mkdir -p "$work/home/Documents/Red Alert 3/Mods/模组"
    printf 'ra3\r\nadd-big a.big\r\n' >"$work/home/Documents/Red Alert 3/Mods/模组/模组.skudef"
}
