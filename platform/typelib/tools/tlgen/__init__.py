"""typelibgen: reads type-library descriptions (an IDL subset) and writes C++."""
