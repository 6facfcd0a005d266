"""tav-topology's parts: the fleet read from Prometheus or tavctl's outputs, its layouts
(tiers for fabrics, buses for segments, Graphviz for the rest), and the plan check."""
