// The runtime's double-precision math functions. They live in namespace velmo
// with C++ linkage so that the compiler never treats them as its builtins.
// None of them sets errno; every NaN they create is 0x7FF8000000000000.
#pragma once

namespace velmo {

double sin(double x);
double cos(double x);
double atan(double x);
double atan2(double y, double x);
double exp(double x);
double log(double x);
double pow(double x, double y);
double sqrt(double x);
double fabs(double x);
double floor(double x);
double ceil(double x);
double scalbn(double x, int n);

}  // namespace velmo
