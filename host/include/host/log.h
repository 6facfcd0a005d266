// The kernel log. A line carries its own level prefix ("<3>", "<6>", "<7>") as text.
#pragma once

int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
