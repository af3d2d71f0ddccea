#include "Guard.h"

std::function<void(const std::exception*)> ApplicationErrorHandler;
