/*
 * Declares one free function that takes a C string.
 */
#pragma once
void writeDiagnosticLine(const char* line);
