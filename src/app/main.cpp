/*
 * Entry point; returns app_main's status.
 */
#include "app/app_main.hpp"

int main(int argc, char** argv) {
  return mirvo::app::app_main(argc, argv);
}
