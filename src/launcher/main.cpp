/*
 * Hands control to the launcher and exits with its status.
 */
#include "launcher/OrvexService.h"

int main() {
    return orvex::OrvexService::main();
}
