/* A library for the lazy-loading test: functions whose results show whether
   every argument reached them as the caller passed it. */
#include <stdarg.h>

/* Eight integer arguments (two on the stack) and nine floating-point ones
   (one on the stack), each weighed by its place. */
double vemora_probe_mix(long a, long b, long c, long d, long e, long f, long g, long h, double x0, double x1, double x2,
                        double x3, double x4, double x5, double x6, double x7, double x8)
{
    const long ints[] = {a, b, c, d, e, f, g, h};
    const double reals[] = {x0, x1, x2, x3, x4, x5, x6, x7, x8};
    double sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += (i + 1) * (double)ints[i];
    for (int i = 0; i < 9; ++i)
        sum += (i + 11) * reals[i];
    return sum;
}

/* A variadic function of doubles: its callee reads them from the vector
   registers only when the caller's count of them (in al) arrives intact. */
double vemora_probe_sum(int count, ...)
{
    va_list args;
    va_start(args, count);
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += (i + 1) * va_arg(args, double);
    va_end(args);
    return sum;
}

/* A result returned through memory the caller provides. */
struct VemoraProbeTriple {
    long a, b, c;
};
struct VemoraProbeTriple vemora_probe_triple(long x)
{
    struct VemoraProbeTriple t = {x, 2 * x, 3 * x};
    return t;
}

long vemora_probe_twice(long x) { return 2 * x; }
