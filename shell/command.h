// Command tree: nodes, command records, parsing and execution.
#ifndef SHELL_COMMAND_H
#define SHELL_COMMAND_H

void cmd_init(int terminal);
void sort_node(void);

#endif
