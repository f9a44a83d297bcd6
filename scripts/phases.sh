# Phase timing for the build and test scripts: `phase NAME CMD...` runs CMD
# and notes its wall time in $PS2_PHASES (when set); `phase_report TOTAL`
# prints the notes. A failing phase is noted too, then its status returned.
phase() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    [ -n "${PS2_PHASES:-}" ] && printf '%6d s  %s%s\n' $((SECONDS - start)) "$name" \
        "$([ $status -eq 0 ] || echo " (failed: $status)")" >>"$PS2_PHASES"
    return $status
}

phase_report() {
    [ -n "${PS2_PHASES:-}" ] || return 0
    echo "== phase times"
    cat "$PS2_PHASES"
    printf '%6d s  total\n' "$1"
}
