# The round-trip latencies of one `make bench` run, the real server beside the bare echo server.
# Called by bench/run-bench with: out (the PNG), dir (the samples) and n (samples per side).

set terminal pngcairo size 1400,560 font ",11"
set output out
set multiplot layout 1,2 title "Ping round trip over loopback, " . n . " one after the other"

set xlabel "round trip (µs)"
set grid
set key bottom right

# Left: the distribution functions, on a logarithmic time axis so that the tail shows.
set title "share of round trips at most this long"
set logscale x
set ylabel "share"
set yrange [0:1]
plot dir . "/roundtrip_server.sorted" using 1:(($0 + 1) / n) with lines lw 2 lc rgb "#8b1a89" title "server, phone client", \
     dir . "/roundtrip_bare_client.sorted" using 1:(($0 + 1) / n) with lines lw 2 lc rgb "#2e8b57" title "server, bare client", \
     dir . "/roundtrip_echo.sorted" using 1:(($0 + 1) / n) with lines lw 2 lc rgb "#1e6fd9" title "bare echo server"

# Right: histograms up to the 99th percentile of the slowest side, 1 µs bins.
set title "histogram (1 µs bins, up to 150 µs)"
unset logscale x
set ylabel "round trips"
set autoscale y
set xrange [0:150]
set key top right
bin(x) = floor(x) + 0.5
plot dir . "/roundtrip_server.txt" using (bin($1)):(1) smooth frequency with steps lw 2 lc rgb "#8b1a89" title "server, phone client", \
     dir . "/roundtrip_echo.txt" using (bin($1)):(1) smooth frequency with steps lw 2 lc rgb "#1e6fd9" title "bare echo server"

unset multiplot
