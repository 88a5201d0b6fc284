#!/usr/bin/env bash
# Starts the service of a bundle the way the service manager would (the bundled launcher,
# with a throw-away home directory), waits until it answers its health check, prints the
# answer and stops it again.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 BUNDLE.app" >&2; exit 2; }
bundle=$(cd "$1" && pwd)
contents=$bundle/Contents
definition=$contents/Library/LaunchAgents/com.quorlan.orvex.service.plist
launcher=$contents/Helpers/orvex-service
[[ -f $definition ]] || { echo "run: no agent definition in $bundle" >&2; exit 1; }

# The port from the bundle's own agent definition (the string after its key).
port=$(sed -n '/<key>EMRO_DURABLE_PORT<\/key>/{n;s/.*<string>\([0-9]*\)<\/string>.*/\1/p;}' "$definition")
[[ $port =~ ^[0-9]+$ ]] || { echo "run: no EMRO_DURABLE_PORT in $definition" >&2; exit 1; }
health_url=http://127.0.0.1:$port/healthz

# Prints the health answer and succeeds when the service answered 200.
probe() {
    node -e '
        fetch(process.argv[1], { signal: AbortSignal.timeout(1000) })
            .then(async (response) => { process.stdout.write(await response.text()); process.exit(response.ok ? 0 : 1); })
            .catch(() => process.exit(1));
    ' "$health_url"
}

if probe >/dev/null 2>&1; then
    echo "run: something already answers on port $port; stop it first" >&2
    exit 1
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/orvex-run.XXXXXX")
log=$home/Library/Logs/Orvex/service.log
pid=""
stop() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap stop EXIT
trap 'exit 130' INT TERM

if [[ -x $launcher ]]; then
    echo "run: starting $launcher (home $home)"
    HOME=$home XDG_CONFIG_HOME=$home/.config "$launcher" </dev/null &
else
    # Without a launcher, give the runtime the process state the launcher would give it.
    echo "run: no launcher in the bundle; starting the service with node directly (home $home)"
    resources=$contents/Resources
    mkdir -p "$(dirname "$log")"
    (
        umask 077
        cd "$resources/service"
        export HOME=$home EMRO_DURABLE_PORT=$port \
            EMRO_DURABLE_STATE="$home/Library/Application Support/Emro Durable App" \
            EMRO_DURABLE_SOURCE=$resources/emro \
            PATH=$resources/emro/bin:$resources/node/bin:/usr/bin:/bin:/usr/sbin:/sbin
        exec "$resources/node/bin/node" --conditions=source "$resources/service/server.mjs" >>"$log" 2>&1
    ) &
fi
pid=$!

printf 'run: waiting for %s ' "$health_url"
answer=""
for _ in $(seq 60); do
    if answer=$(probe 2>/dev/null) && [[ $answer == *'"ready":true'* ]]; then
        break
    fi
    answer=""
    if ! kill -0 "$pid" 2>/dev/null; then
        break
    fi
    printf '.'
    sleep 0.4
done
echo

if [[ -z $answer ]]; then
    echo "run: the service did not become ready" >&2
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    exit 1
fi
echo "run: healthz answered: $answer"
echo "run: the web interface was at http://127.0.0.1:$port/ while it ran"
echo "--- $log"
cat "$log"
echo "run: stopping the service"
