#include "main/app_main.hpp"

int main(int argc, char** argv) { return dz::app_main(argc, argv); }
