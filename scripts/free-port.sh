# Sourced by the checks that start servers on loopback: free_port prints a
# TCP port from 20000 to 39999 that nothing listens on, so that a check
# never fails, or talks to a stranger, because a port it picked was taken.
free_port() {
  local port tries
  for tries in $(seq 1 200); do
    port=$((20000 + RANDOM % 20000))
    # A connection that succeeds means something listens there.
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
       ! (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "free_port: no free port found" >&2
  return 1
}

# await_port PORT...: waits, up to 10 s, until something listens on each
# of the loopback PORTs (a server the check just started).
await_port() {
  local port
  for port in "$@"; do
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.1
    done
  done
}
