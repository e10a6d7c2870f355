#include "src/app/run.h"

int main() { return olv::app::run(); }
