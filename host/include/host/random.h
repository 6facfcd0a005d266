// Random bytes, for keys that a neighbour must not be able to guess.
#pragma once

void get_random_bytes(void* buf, int nbytes);
