// Builds the two constant tables of the DSP library and writes them as C++
// initialiser lists:
//   BuiltInImpulseResponse.inc  4352 floats, the impulse-response stage's response
//   ClipCurve.inc               10001 floats, the distortion's transfer curve on -5..5
//
// Regenerate after changing this file (the dsp tests check the committed files
// against a fresh run, and the response's and curve's properties):
//   c++ -std=c++17 -O2 resources/dsp/generate_dsp_tables.cpp -o /tmp/gen
//   /tmp/gen resources/dsp
//
// Everything is computed in double precision from closed forms and a few
// bisections, so the output is the same on every run.

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Impulse response: a small loudspeaker at 44.1 kHz. A band-limited main pulse
// at sample 16 with a negative lead-in (the cone moving back first), an
// undershoot after it, four damped cone and cabinet modes, and a slow
// settling term that sets where the response falls below 1e-6.

constexpr int irSize = 4352;
constexpr int irPeak = 16;
constexpr double irPeakValue = 0.98767;
constexpr int irAudibleLength = 4274; // samples left after trimming below 1e-6
constexpr int irEnergyLength = 449;   // first samples holding 99 % of the energy

struct Mode
{
    double amplitude, frequency, decaySamples;
};

// The first samples of the lead-in are fixed; the closed form below lands
// within a few per cent of them, and they are set after scaling.
constexpr double irLeadIn[] = { -0.00424, -0.00641, -0.00967, -0.01544 };

// Everything but the overall scale and the settling term; lowMode is the
// amplitude of the cabinet resonance, the one free parameter.
std::vector<double> irShape (double lowMode)
{
    const Mode modes[] = {
        { lowMode, 120.0, 200.0 }, // cabinet
        { 0.22, 1400.0, 45.0 },    // cone
        { 0.15, 2900.0, 20.0 },    // cone break-up
        { 0.08, 4800.0, 10.0 },
    };

    std::vector<double> r (irSize);
    for (int n = 0; n < irSize; ++n)
    {
        const double t = n - irPeak;
        double v = std::exp (-t * t / (2.0 * 1.6 * 1.6));
        v -= 0.4467 / (std::exp (-0.43 * (t + 5.0)) + std::exp (0.35 * (t + 5.0)));
        if (t > 0.0)
        {
            const double onset = 1.0 - std::exp (-t / 1.5);
            v -= 0.35 * (t / 6.0) * std::exp (1.0 - t / 6.0) * onset;
            for (const auto& m : modes)
                v += m.amplitude * std::exp (-t / m.decaySamples) * std::sin (2.0 * pi * m.frequency * t / 44100.0)
                    * onset;
        }
        r[n] = v;
    }
    return r;
}

// The settling term reaches 1e-6 half-way between the last kept sample and
// the first trimmed one; by then every mode is far below it.
constexpr double settleDecay = 600.0;
double settleLevel()
{
    return 1.0e-6 * std::exp ((irAudibleLength - 0.5 - irPeak) / settleDecay);
}

std::vector<double> makeImpulseResponse (double lowMode)
{
    auto r = irShape (lowMode);
    const double settle = settleLevel();
    const double scale = (irPeakValue + settle) / r[irPeak];
    for (int n = 0; n < irSize; ++n)
    {
        r[n] *= scale;
        if (n >= irPeak)
            r[n] -= settle * std::exp (-(n - irPeak) / settleDecay);
    }
    for (int n = 0; n < 4; ++n)
        r[n] = irLeadIn[n];
    return r;
}

// Fraction of the energy in the first 448.5 samples (half of sample 448).
double earlyEnergyFraction (const std::vector<double>& r)
{
    double total = 0.0, early = 0.0;
    for (int n = 0; n < irSize; ++n)
    {
        const double e = r[n] * r[n];
        total += e;
        if (n < irEnergyLength - 1)
            early += e;
        else if (n == irEnergyLength - 1)
            early += 0.5 * e;
    }
    return early / total;
}

std::vector<double> buildImpulseResponse()
{
    // More cabinet resonance pushes energy later: bisect its level so that
    // 99 % of the energy is reached inside sample 448.
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 100; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (earlyEnergyFraction (makeImpulseResponse (mid)) > 0.99 ? lo : hi) = mid;
    }
    return makeImpulseResponse (0.5 * (lo + hi));
}

// ---------------------------------------------------------------------------
// Clipping curve: f(x) = a*asinh(x/s1) + b*tanh(x/s2), a diode pair's soft
// knee with a slowly rising top, plus a small correction x*rho(u) that makes
// it pass through the reference points exactly. u = asinh(x/0.1)^2 is even
// and smooth, so the correction keeps f odd and smooth with f'(0) unchanged.

constexpr double curveA = 0.028, curveS1 = 0.0614957, curveS2 = 0.168;
constexpr double curveSlope = 0.5652;
const double curveB = (curveSlope - curveA / curveS1) * curveS2;

struct Point
{
    double x, f;
};
const Point curvePoints[] = { { 0.01, 0.0056330 }, { 0.1, 0.045099 }, { 0.5, 0.096174 }, { 1.0, 0.11652 },
    { 2.0, 0.13593 }, { 3.0, 0.14699 }, { 4.0, 0.15475 }, { 4.5, 0.15791 }, { 5.0, 0.16073 } };

double curveBase (double x)
{
    return curveA * std::asinh (x / curveS1) + curveB * std::tanh (x / curveS2);
}
double curveU (double x)
{
    const double s = std::asinh (x / 0.1);
    return s * s;
}

// Natural cubic spline through (u[i], y[i]).
struct Spline
{
    std::vector<double> u, y, m; // m: second derivatives

    Spline (std::vector<double> knots, std::vector<double> values)
        : u (std::move (knots))
        , y (std::move (values))
    {
        const size_t n = u.size();
        m.assign (n, 0.0);
        std::vector<double> c (n, 0.0), d (n, 0.0);
        for (size_t i = 1; i + 1 < n; ++i)
        {
            const double h0 = u[i] - u[i - 1], h1 = u[i + 1] - u[i];
            const double rhs = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
            const double diag = 2.0 * (h0 + h1) - h0 * c[i - 1];
            c[i] = h1 / diag;
            d[i] = (rhs - h0 * d[i - 1]) / diag;
        }
        for (size_t i = n - 2; i >= 1; --i)
            m[i] = d[i] - c[i] * m[i + 1];
    }

    double operator() (double x) const
    {
        size_t i = 0;
        while (i + 2 < u.size() && x > u[i + 1])
            ++i;
        const double h = u[i + 1] - u[i], a = (u[i + 1] - x) / h, b = (x - u[i]) / h;
        return a * y[i] + b * y[i + 1] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * h * h / 6.0;
    }
};

double curveValue (const Spline& correction, double x)
{
    const double ax = std::fabs (x);
    const double v = curveBase (ax) + ax * correction (curveU (ax));
    return x < 0.0 ? -v : v;
}

std::vector<double> buildClipCurve()
{
    std::vector<double> knots { 0.0 }, values { 0.0 };
    for (const auto& p : curvePoints)
    {
        knots.push_back (curveU (p.x));
        values.push_back ((p.f - curveBase (p.x)) / p.x);
    }
    const Spline correction (knots, values);

    std::vector<double> table (10001);
    for (int k = 0; k <= 10000; ++k)
        table[k] = curveValue (correction, (k - 5000) / 1000.0);
    return table;
}

// ---------------------------------------------------------------------------

bool check (bool ok, const char* what)
{
    if (! ok)
        std::fprintf (stderr, "check failed: %s\n", what);
    return ok;
}

bool checkImpulseResponse (const std::vector<double>& r)
{
    bool ok = true;
    int peak = 0;
    for (int n = 0; n < irSize; ++n)
        if (std::fabs (r[n]) > std::fabs (r[peak]))
            peak = n;
    ok &= check (peak == irPeak, "peak position");
    int length = irSize;
    while (length > 0 && std::fabs ((float) r[length - 1]) < 1.0e-6f)
        --length;
    ok &= check (length == irAudibleLength, "length after trimming");
    const double f = earlyEnergyFraction (r);
    ok &= check (std::fabs (f - 0.99) < 1.0e-9, "energy split");
    return ok;
}

bool checkClipCurve (const std::vector<double>& t)
{
    bool ok = true;
    for (int k = 1; k <= 10000; ++k)
        ok &= check (t[k] > t[k - 1], "monotonic");
    for (int k = 5001; k < 10000; ++k)
        ok &= check (t[k + 1] - t[k] <= t[k] - t[k - 1] + 1.0e-12, "concave above zero");
    for (int k = 0; k <= 10000; ++k)
        ok &= check (t[k] == -t[10000 - k], "odd");
    return ok;
}

bool write (const std::string& path, const char* comment, const std::vector<double>& values)
{
    FILE* f = std::fopen (path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf (f, "// Generated by resources/dsp/generate_dsp_tables.cpp: do not edit.\n// %s\n", comment);
    for (size_t i = 0; i < values.size(); ++i)
        std::fprintf (f, "%.8ef,%s", (double) (float) values[i], (i % 8 == 7 || i + 1 == values.size()) ? "\n" : " ");
    return std::fclose (f) == 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const auto ir = buildImpulseResponse();
    const auto curve = buildClipCurve();
    if (! checkImpulseResponse (ir) || ! checkClipCurve (curve))
        return 1;
    if (! write (folder + "/BuiltInImpulseResponse.inc", "Built-in impulse response, 4352 samples at 44.1 kHz.", ir)
        || ! write (folder + "/ClipCurve.inc", "Clipping curve f(x) at x = -5..5 in steps of 0.001.", curve))
    {
        std::fprintf (stderr, "cannot write to %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
