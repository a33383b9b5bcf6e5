# A private nginx on 127.0.0.1 for the benchmarks (POSIX sh; source it).
#
# nginx_start DIR PROBE-PATH [ACCESS-LOG]: serves DIR/www on a free port,
# with the location lines read from standard input, keeping its
# configuration, logs and temporary files under DIR; returns once
# PROBE-PATH answers. Sets nginx_port and nginx_pid. ACCESS-LOG is a path
# or "off" (the default).
# nginx_stop: ends it and waits for it; safe to call when none was started.
# nginx_workdir: makes a temporary folder, in work, that goes with nginx
# when the script ends.

nginx_pid=
nginx_port=

nginx_start() {
    _nginx_dir=$1
    _nginx_probe=$2
    nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$_nginx_dir/logs"
    {
        cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $_nginx_dir/nginx.pid;
error_log $_nginx_dir/logs/error.log;
events { worker_connections 512; }
http {
    access_log ${3:-off};
    client_body_temp_path $_nginx_dir/logs;
    proxy_temp_path $_nginx_dir/logs;
    fastcgi_temp_path $_nginx_dir/logs;
    uwsgi_temp_path $_nginx_dir/logs;
    scgi_temp_path $_nginx_dir/logs;
    sendfile on;
    server {
        listen 127.0.0.1:$nginx_port;
        root $_nginx_dir/www;
CONF
        sed 's/^/        /'
        printf '    }\n}\n'
    } > "$_nginx_dir/nginx.conf"
    # Before it reads its configuration nginx may complain about its built-in
    # log path; that goes to a file, shown only if it does not start.
    nginx -p "$_nginx_dir" -c "$_nginx_dir/nginx.conf" 2>"$_nginx_dir/logs/stderr.log" &
    nginx_pid=$!
    _nginx_i=0
    until curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port$_nginx_probe"; do
        _nginx_i=$((_nginx_i + 1))
        if [ "$_nginx_i" -ge 50 ]; then
            cat "$_nginx_dir/logs/stderr.log" "$_nginx_dir/logs/error.log" >&2 2>/dev/null || true
            echo "nginx did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
}

nginx_stop() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
}

_nginx_cleanup() {
    nginx_stop
    rm -rf "$work"
}

nginx_workdir() {
    work=$(mktemp -d)
    trap _nginx_cleanup EXIT INT TERM
}
