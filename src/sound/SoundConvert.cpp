// Sound conversion chain.
