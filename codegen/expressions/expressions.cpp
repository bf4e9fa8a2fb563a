// Expressions of two operands and of one: pointer arithmetic, initialisers,
// new, clone and casts.
