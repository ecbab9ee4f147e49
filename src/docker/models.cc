#include "docker/models.h"
