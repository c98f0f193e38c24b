/*
 * Assignment copies both pointers and nothing that they point to.
 */
#include "xbase/l4link.h"

l4linkSt& l4linkSt::operator=(const l4linkSt& other) {
    n = other.n;
    p = other.p;
    return *this;
}
