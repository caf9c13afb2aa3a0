# shellcheck shell=bash
# What the shell tests share (sourced, not run). freePort calls the sourcing test's own `fail`.

# within SECONDS COMMAND...: until COMMAND succeeds, for at most SECONDS
within() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# waitUntil COMMAND...: until COMMAND succeeds, for at most 30 seconds
waitUntil() { within 30 "$@"; }

# A port nothing listens on now, below the kernel's ephemeral range (32768 and up), so that no
# outgoing connection of a test running beside this one takes it between this check and the
# application's bind. Should another program take it first, the application falls back to a port
# of the system's choosing, which its pairing URL then names.
freePort() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 12000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    fail "no free port found"
}
