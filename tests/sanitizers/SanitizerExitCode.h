// The exit code of a program that a sanitizer stopped: none of the codes our programs end with on their own (qvhost
// ends with 0, 1 or 2), so a report is never taken for an expected refusal.
#pragma once

#define QV_SANITIZER_EXIT_CODE 86
