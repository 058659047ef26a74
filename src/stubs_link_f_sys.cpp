#include "../tests/support/stubs_f_sys.cpp"
